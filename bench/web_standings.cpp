// Exit edge to new standings on the live page: the window with an event (200 competitors in two
// classes, rounds of the three disciplines, an event file under /tmp) and the live results
// server; runs come through the emulated gates. A client on a thread of its own reads the event
// stream and, at each standings notice, asks for its class's tables as the page does. Prints,
// from the exit edge, the time to the notice and to the class's tables (median, p99, max).
//
//   web_standings [runs] [competitors] [rounds per discipline]   (default 300, 200 and 3;
//   restarts itself with the emulator)
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench_home.h"
#include "event_desk.h"
#include "gate_emulator_client.h"
#include "live_results.h"
#include "main_window.h"
#include "posix_serial_port.h"
#include "window_services.h"

namespace {

using namespace zelvora;
using test::GateEmulator;

constexpr std::int64_t kMs = 1'000'000;

// The page's part: the stream, and at each standings notice the class's tables over a second
// connection, kept alive.
class PageClient : public QObject {
 public:
  explicit PageClient(quint16 port) : port_(port) {}
  void Open() {
    stream_ = new QTcpSocket(this);
    tables_ = new QTcpSocket(this);
    connect(stream_, &QTcpSocket::readyRead, this, [this] { Read(); });
    stream_->connectToHost(QStringLiteral("127.0.0.1"), port_);
    tables_->connectToHost(QStringLiteral("127.0.0.1"), port_);
    stream_->waitForConnected(10000);
    tables_->waitForConnected(10000);
    stream_->write("GET /api/events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n");
  }
  struct Arrival {
    std::int64_t notice = 0;  // ns, the emulator's clock
    std::int64_t tables = 0;  // 0: the tables did not come
    std::size_t bytes = 0;
  };
  std::mutex mutex;
  std::vector<Arrival> arrivals;  // one per standings notice
  std::atomic<bool> opened{false};

 private:
  void Read() {
    buffer_ += stream_->readAll();
    for (qsizetype end; (end = buffer_.indexOf("\n\n")) >= 0;) {
      const QByteArray frame = buffer_.left(end);
      buffer_.remove(0, end + 2);
      if (frame.contains("\"type\":\"snapshot\"")) opened = true;
      if (!frame.contains("\"type\":\"standings\"")) continue;
      Arrival a;
      a.notice = GateEmulator::NowNs();
      a.bytes = FetchTables();
      if (a.bytes > 0) a.tables = GateEmulator::NowNs();
      std::lock_guard lock(mutex);
      arrivals.push_back(a);
    }
  }
  // The class the page shows: one request, its whole answer read.
  std::size_t FetchTables() {
    tables_->write("GET /api/standings?class=Open HTTP/1.1\r\nHost: bench\r\n\r\n");
    QByteArray reply;
    qsizetype head = -1;
    qsizetype length = -1;
    while (tables_->waitForReadyRead(10000)) {
      reply += tables_->readAll();
      if (head < 0 && (head = reply.indexOf("\r\n\r\n")) >= 0) {
        const qsizetype at = reply.toLower().indexOf("content-length:");
        if (at >= 0)
          length = reply.mid(at + 15, reply.indexOf('\r', at) - at - 15).trimmed().toLongLong();
      }
      if (head >= 0 && length >= 0 && reply.size() >= head + 4 + length) {
        return static_cast<std::size_t>(length);
      }
    }
    return 0;
  }

  quint16 port_;
  QTcpSocket* stream_ = nullptr;
  QTcpSocket* tables_ = nullptr;
  QByteArray buffer_;
};

double Percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]);
}

template <typename Pred>
bool Until(Pred pred, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

bool Check(const std::string& error, const char* what) {
  if (error.empty()) return true;
  std::fprintf(stderr, "web_standings: %s: %s\n", what, error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int competitors = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string root = bench::MakeBenchHome();
  if (root.empty()) return 1;

  QApplication app(argc, argv);
  GateEmulator emu;
  emu.Set(false, false);
  test::WindowTestServices base;
  bench::PrintErrorBoxes(base);

  LiveResultsOptions options;
  options.port = 0;
  LiveResults live(options);
  if (!live.Start()) {
    std::fprintf(stderr, "%s\n", live.StatusText().c_str());
    return 1;
  }
  PosixSerialPort serial(GateEmulator::Device());
  WindowServices services = base.For(serial, root);
  services.sinks.push_back(&live);
  services.eventDesk = true;
  test::WindowUnderTest form;
  form = test::MakeWindow(services);
  live.SetRuns(form->course().Measurements());
  form->CheckBox1->setChecked(false);  // arm by hand: no pause between runs
  form->show();
  QCoreApplication::processEvents();
  EventDesk& desk = *form.app().Desk();

  // The event: two classes, each discipline's rounds, the judged ones and all speed rounds but
  // the last filled, so that every run recomputes standings of their full size.
  if (!Check(desk.Create(root + "/bench.zevent", "Standings bench"), "create")) return 1;
  ImportPreview people;
  for (int i = 1; i <= competitors; ++i) {
    people.rows.push_back(
        {std::to_string(i), "Competitor " + std::to_string(i), i % 2 ? "Open" : "Women", "Club"});
  }
  if (!Check(desk.Import(people), "import")) return 1;
  const auto add = [&](Discipline d, int n) {
    return desk.AddRound(std::string(DisciplineName(d)) + " " + std::to_string(n), d);
  };
  for (int n = 1; n <= rounds; ++n) {
    for (Discipline d : {Discipline::Distance, Discipline::ZoneAccuracy, Discipline::Speed}) {
      if (!Check(add(d, n), "round")) return 1;
    }
  }
  const std::vector<EventCompetitor> list = desk.Competitors();
  std::vector<std::int64_t> speed;
  for (const EventRound& r : desk.Rounds()) {
    if (r.discipline == Discipline::Speed) {
      speed.push_back(r.id);
      continue;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string value = std::to_string(20 + i % 70) + "." + std::to_string(i % 100);
      if (!Check(desk.EnterJudged(list[i].id, r.id, value, false, "judged"), "judged")) return 1;
    }
  }
  // The speed rounds before the last: every competitor's run, through the gate handlers.
  for (std::size_t r = 0; r + 1 < speed.size(); ++r) {
    if (!Check(desk.SetCurrentRound(speed[r]), "round")) return 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
      desk.SelectCompetitor(list[i].id);
      const std::int64_t t0 = GateEmulator::NowNs();
      form->ComPort1DSRChange(t0);
      form->ComPort1CTSChange(t0 + static_cast<std::int64_t>(2000 + i * 7 % 900) * kMs);
      form->Button1Click();
    }
    QCoreApplication::processEvents();
  }
  if (!Check(desk.SetCurrentRound(speed.back()), "round")) return 1;

  QThread thread;
  PageClient page(live.Port());
  page.moveToThread(&thread);
  thread.start();
  QMetaObject::invokeMethod(
      &page, [&] { page.Open(); }, Qt::BlockingQueuedConnection);
  if (!Until([&] { return page.opened.load(); })) {
    std::fprintf(stderr, "web_standings: the client has no stream\n");
    return 1;
  }

  std::vector<std::int64_t> notice;
  std::vector<std::int64_t> tables;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    desk.SelectCompetitor(list[static_cast<std::size_t>(i) % list.size()].id);
    QCoreApplication::processEvents();
    std::size_t before = 0;
    {
      std::lock_guard lock(page.mutex);
      before = page.arrivals.size();
    }
    const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
    const std::int64_t ms = 300 + i % 200;  // the time counts for nothing here
    const auto applied = emu.Run({{entry, {}, true},
                                  {entry + 3 * kMs, {}, false},
                                  {entry + ms * kMs, true, {}},
                                  {entry + ms * kMs + 3 * kMs, false, {}}});
    if (!Until([&] {
          std::lock_guard lock(page.mutex);
          return page.arrivals.size() > before;
        })) {
      std::fprintf(stderr, "web_standings: run %d brought no standings\n", i + 1);
      break;
    }
    {
      std::lock_guard lock(page.mutex);
      const PageClient::Arrival& a = page.arrivals[before];
      notice.push_back(a.notice - applied[2]);
      if (a.tables > 0) tables.push_back(a.tables - applied[2]);
      bytes = a.bytes;
    }
    form->Button1Click();
    QCoreApplication::processEvents();
  }
  QMetaObject::invokeMethod(
      &page, [&] { qDeleteAll(page.findChildren<QTcpSocket*>()); }, Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();

  const auto ms = [](double ns) { return ns / 1e6; };
  std::printf(
      "web_standings: %zu runs, %d competitors in 2 classes, %d rounds of each discipline "
      "(%d CPUs)\n",
      notice.size(), competitors, rounds, QThread::idealThreadCount());
  std::printf("exit edge to the standings notice:   median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              ms(Percentile(notice, 0.5)), ms(Percentile(notice, 0.99)),
              ms(Percentile(notice, 1.0)));
  std::printf(
      "exit edge to the class's tables:     median %.2f ms, p99 %.2f ms, max %.2f ms (%zu bytes)\n",
      ms(Percentile(tables, 0.5)), ms(Percentile(tables, 0.99)), ms(Percentile(tables, 1.0)),
      bytes);
  form->close();
  return 0;
}
