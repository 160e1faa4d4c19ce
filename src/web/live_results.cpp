#include "live_results.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>

#include "web_server.h"

namespace zelvora {

struct LiveResults::Thread {
  QThread thread;
  QObject* anchor = nullptr;  // lives on the thread: blocking calls run there through it
  WebServer* server = nullptr;
};

namespace {

// The address a phone on the same network would use: the configured one, or the first
// IPv4 address of an interface that is up and not the loopback.
QString NetworkHost(const std::string& configured) {
  if (!configured.empty()) {
    const QHostAddress given(QString::fromStdString(configured));
    if (!given.isNull() && !given.isLoopback() && given != QHostAddress::AnyIPv4 &&
        given != QHostAddress::AnyIPv6 && given != QHostAddress::Any) {
      return given.protocol() == QAbstractSocket::IPv6Protocol ? "[" + given.toString() + "]"
                                                               : given.toString();
    }
  }
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
        flags.testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      const QHostAddress a = entry.ip();
      if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal()) {
        return a.toString();
      }
    }
  }
  return {};
}

// Why the server could not listen, for the Diagnostics page and, shorter, the status bar.
struct ListenFailure {
  std::string text;
  std::string shortText;
};
ListenFailure DescribeListenFailure(QAbstractSocket::SocketError kind, const std::string& port,
                                    const std::string& address, const QString& error) {
  const std::string change =
      "; set another in the \"Live results\" group of the Settings page for the next start";
  switch (kind) {
    case QAbstractSocket::AddressInUseError:
      return {"Live results: not started, port " + port + " is in use by another program" + change,
              "Web: port " + port + " in use"};
    case QAbstractSocket::SocketAccessError:
      return {"Live results: not started, port " + port +
                  " is reserved for the system (ports below 1024)" + change,
              "Web: port " + port + " not allowed"};
    case QAbstractSocket::SocketAddressNotAvailableError:
      return {"Live results: not started, " + address + " is not an address of this computer",
              "Web: no address " + address};
    default:
      return {"Live results: not started, port " + port + ": " + error.toStdString(), "Web: off"};
  }
}

// A clip is a file of the clip folder: its name leads nowhere else and holds nothing that an
// answer's header could not carry as it is (our clips are named by date and run number).
bool IsClipFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c >= 0x7F || c == '/' || c == '"' || c == '\\';
  });
}

}  // namespace

LiveResults::LiveResults(const LiveResultsOptions& options) : options_(options) {}

LiveResults::~LiveResults() {
  if (!thread_) return;
  QMetaObject::invokeMethod(
      thread_->anchor,
      [t = thread_.get()] {
        delete t->server;
        t->server = nullptr;
        delete t->anchor;
      },
      Qt::BlockingQueuedConnection);
  thread_->thread.quit();
  thread_->thread.wait();
}

bool LiveResults::Start() {
  if (thread_) return Port() != 0;
  QHostAddress address = QHostAddress::LocalHost;
  if (options_.network) {
    address = options_.address.empty() ? QHostAddress(QHostAddress::Any)
                                       : QHostAddress(QString::fromStdString(options_.address));
    if (address.isNull()) {
      SetStatus("Live results: not started, \"" + options_.address + "\" is not an address",
                "Web: off", {});
      return false;
    }
  }
  thread_ = std::make_unique<Thread>();
  thread_->thread.setObjectName(QStringLiteral("live results"));
  thread_->anchor = new QObject;
  thread_->anchor->moveToThread(&thread_->thread);
  thread_->thread.start();
  // Tells this start from earlier ones, so a client never resumes into another start's events.
  const QString instance = QString::number(QDateTime::currentMSecsSinceEpoch(), 36) +
                           QString::number(QRandomGenerator::global()->generate() % 1296, 36);
  bool listening = false;
  QString error;
  QAbstractSocket::SocketError kind = QAbstractSocket::UnknownSocketError;
  quint16 port = 0;
  QMetaObject::invokeMethod(
      thread_->anchor,
      [&] {
        // Made on its own thread, so every socket and timer of it belongs there.
        auto* server = new WebServer(options_, instance);
        listening = server->Listen(address, options_.port, error, kind);
        if (listening) {
          thread_->server = server;
          port = server->Port();
          if (standings_) server->NewStandings(standings_);
          for (const auto& [number, path] : clips_) {
            server->Clip(number, path, path.substr(path.rfind('/') + 1));
          }
        } else {
          delete server;
        }
      },
      Qt::BlockingQueuedConnection);
  if (!listening) {
    ListenFailure failure =
        DescribeListenFailure(kind, std::to_string(options_.port), options_.address, error);
    SetStatus(std::move(failure.text), std::move(failure.shortText), {});
    return false;
  }
  const std::string portText = std::to_string(port);
  if (!options_.network) {
    SetStatus("Live results: http://127.0.0.1:" + portText + "/ (this computer only)",
              "Web: local :" + portText, {});
    return true;
  }
  const QString host = NetworkHost(options_.address);
  if (host.isEmpty()) {
    SetStatus("Live results: port " + portText +
                  " open to the local network, but this computer has no network address",
              "Web: :" + portText, {});
    return true;
  }
  const std::string url = "http://" + host.toStdString() + ":" + portText + "/";
  SetStatus("Live results: " + url + " (local network)",
            "Web: " + host.toStdString() + ":" + portText, url);
  return true;
}

std::uint16_t LiveResults::Port() const {
  if (!thread_ || !thread_->server) return 0;
  // Fixed once listening; read on the server's thread all the same.
  quint16 port = 0;
  QMetaObject::invokeMethod(
      thread_->server, [&] { port = thread_->server->Port(); }, Qt::BlockingQueuedConnection);
  return port;
}

void LiveResults::SetUnitSource(std::function<Unit()> unit) {
  unit_ = std::move(unit);
}

Unit LiveResults::CurrentUnit() const {
  if (unit_) return unit_();
  return options_.settings ? SelectedUnit(*options_.settings->Snapshot()) : Unit::Kmh;
}

void LiveResults::SetRuns(const RunStore& runs) {
  snapshots_ = RunSnapshots(runs);
  // Runs already there (an event's day, shown again at start) reach the pages at once.
  if (!runs.empty()) Post("correction", *runs.back(), true, true);
}

void LiveResults::Publish(const TMeasurement& m, const std::string& text) {
  (void)text;
  newest_ = std::max(newest_, m.GetNumber());
  // The window ranks its board anew at each result (and only then).
  Post("result", m, true, true);
}

void LiveResults::PenaltyChanged(const TMeasurement& m) {
  // The result display shows the run again with its penalty.
  Post("penalty", m, true, false);
}

void LiveResults::RunCorrected(const TMeasurement& m, const std::string& text) {
  (void)text;
  // The board is ranked anew (a voided run leaves it); the display shows the newest run only.
  Post("correction", m, m.GetNumber() >= newest_, true);
}

void LiveResults::RemarkChanged(const TMeasurement& m) {
  Post("remark", m, false, false);
}

void LiveResults::StateChanged(TMeasureState state) {
  if (!thread_ || !thread_->server) return;
  const char* name = StateName(state);
  QMetaObject::invokeMethod(
      thread_->server, [s = thread_->server, name] { s->State(name); }, Qt::QueuedConnection);
}

void LiveResults::NextUpChanged(const NextUp& n) {
  if (!thread_ || !thread_->server) return;
  QMetaObject::invokeMethod(
      thread_->server, [s = thread_->server, n] { s->Next(n); }, Qt::QueuedConnection);
}

void LiveResults::ClipReady(const TMeasurement& m) {
  if (!IsClipFileName(m.Clip())) return;
  const std::int64_t number = ShownNumber(m);
  std::string path = options_.clipFolder.empty() ? m.Clip() : options_.clipFolder + "/" + m.Clip();
  clips_[number] = path;
  if (thread_ && thread_->server) {
    // Known to the server before the pages hear of it, so their first request finds it.
    QMetaObject::invokeMethod(
        thread_->server,
        [s = thread_->server, number, path = std::move(path), name = m.Clip()] {
          s->Clip(number, path, name);
        },
        Qt::QueuedConnection);
  }
  // The run's JSON names its clip now; the pages show its still and its download.
  Post("clip", m, false, false);
}

void LiveResults::StandingsChanged(const std::shared_ptr<const Standings>& s) {
  standings_ = s;
  if (!thread_ || !thread_->server) return;
  // The snapshot is immutable: only the pointer crosses over, the JSON is made over there.
  QMetaObject::invokeMethod(
      thread_->server, [server = thread_->server, s] { server->NewStandings(s); },
      Qt::QueuedConnection);
}

void LiveResults::Post(const char* type, const TMeasurement& m, bool shown, bool ranked) {
  if (!thread_ || !thread_->server) return;
  // Only a snapshot crosses over; the texts are made on the server's thread. Runs the server
  // was not told of one by one (recorded before it ran) come with the next snapshot.
  RunSnapshots::Taken taken = snapshots_.Changed(m);
  WebServer::RunNews news;
  news.type = type;
  news.runs = std::move(taken.snapshot);
  news.run = std::move(taken.run);
  news.unit = CurrentUnit();
  news.shown = shown;
  news.ranked = ranked;
  QMetaObject::invokeMethod(
      thread_->server, [s = thread_->server, news = std::move(news)] { s->Run(news); },
      Qt::QueuedConnection);
}

void LiveResults::SetStatus(std::string text, std::string shortText, std::string url) {
  std::function<void()> sink;
  {
    std::lock_guard lock(statusMutex_);
    status_ = std::move(text);
    short_ = std::move(shortText);
    url_ = std::move(url);
    sink = statusSink_;
  }
  if (sink) sink();
}

std::string LiveResults::StatusText() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

std::string LiveResults::NetworkUrl() const {
  std::lock_guard lock(statusMutex_);
  return url_;
}

std::string LiveResults::ShortText() const {
  std::lock_guard lock(statusMutex_);
  return short_;
}

void LiveResults::SetChangeSink(std::function<void()> sink) {
  std::lock_guard lock(statusMutex_);
  statusSink_ = std::move(sink);
}

}  // namespace zelvora
