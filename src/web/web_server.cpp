#include "web_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QUrlQuery>
#include <algorithm>

#include "clip_reader.h"
#include "competitors.h"
#include "result_texts.h"
#include "run_export.h"
#include "scoreboard.h"

namespace zelvora {
namespace {

// A stream's socket property: the size of what it was sent first.
constexpr char kOpeningBytes[] = "zelvoraOpeningBytes";

using Status = QHttpServerResponder::StatusCode;

const char* ReasonOf(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

QByteArray RawAnswer(int status, const char* text) {
  const QByteArray body = QByteArray(text) + "\n";
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonOf(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The built-in files, the only ones served: nothing is looked up by the request's path.
struct Page {
  const char* path;
  const char* resource;
  const char* type;
};
constexpr Page kPages[] = {
    {"/", ":/zelvora/web/board.html", "text/html; charset=utf-8"},
    {"/overlay", ":/zelvora/web/overlay.html", "text/html; charset=utf-8"},
    {"/standings", ":/zelvora/web/standings.html", "text/html; charset=utf-8"},
    {"/live.js", ":/zelvora/web/live.js", "text/javascript; charset=utf-8"},
    {"/live.css", ":/zelvora/web/live.css", "text/css; charset=utf-8"},
};

// Pages may load only their own scripts and styles, never anything from elsewhere.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'";

const char* UnitKey(Unit unit) {
  switch (unit) {
    case Unit::Kmh:
      return "kmh";
    case Unit::Mph:
      return "mph";
    default:
      return "sec";
  }
}

// What the window's result display shows of the run: the big number in the selected unit with
// its caption and the other two units, or the one word of a run without a time.
std::string DisplayJson(const TMeasurement& m, Unit unit, char decimal) {
  if (m.IsTimedOut() || m.IsMissed()) {
    const std::string word = JsonString(m.IsTimedOut() ? "TIMEOUT" : "MISSED");
    return "{\"value\":" + word + ",\"unit\":\"\",\"sub1\":" + word + ",\"sub2\":" + word +
           ",\"key\":\"" + UnitKey(unit) + "\"}";
  }
  const ResultTexts t =
      ComposeResultTexts(unit, m.KmhStr(decimal), m.MphStr(decimal), m.SecStr(decimal));
  return "{\"value\":" + JsonString(t.value) + ",\"unit\":" + JsonString(t.unit) +
         ",\"sub1\":" + JsonString(t.sub1) + ",\"sub2\":" + JsonString(t.sub2) + ",\"key\":\"" +
         UnitKey(unit) + "\"}";
}

// A run's number as a path segment: digits only, without a leading zero, short of overflow.
std::optional<std::int64_t> RunNumberOf(const QString& text) {
  if (text.isEmpty() || text.size() > 9 || text.front() == u'0') return std::nullopt;
  std::int64_t n = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c.unicode() - u'0');
  }
  return n;
}

constexpr char kStillCaching[] = "max-age=86400";  // a run's clip never changes in a session

QByteArray StillAnswer(const QByteArray& jpeg) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
         QByteArray::number(jpeg.size()) + "\r\nCache-Control: " + kStillCaching +
         "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + jpeg;
}

// One clip on its way to a client, in chunks as the client takes them: never more than two
// chunks wait in the socket, so any number of slow clients costs little memory. A child of its
// socket; the connection closes when all is sent.
class ClipDownload final : public QObject {
 public:
  static constexpr qint64 kChunk = 256 * 1024;

  // Takes `fd`, a regular file of `size` bytes.
  ClipDownload(QTcpSocket* socket, int fd, qint64 size, std::int64_t stallMs)
      : QObject(socket), socket_(socket), left_(size) {
    if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) ::close(fd);
    stall_.setSingleShot(true);
    stall_.setInterval(static_cast<int>(stallMs));
    // A client that takes nothing more holds a download others may wait for.
    connect(&stall_, &QTimer::timeout, this, [this] { socket_->abort(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, &ClipDownload::Pump);
  }

  void Pump() {
    stall_.start();
    while (left_ > 0 && socket_->bytesToWrite() < kChunk) {
      const QByteArray chunk = file_.read(std::min(left_, kChunk));
      if (chunk.isEmpty()) {
        // The file shrank or cannot be read: the client sees the answer cut short.
        socket_->abort();
        return;
      }
      left_ -= chunk.size();
      socket_->write(chunk);
    }
    if (left_ == 0 && !done_) {
      done_ = true;
      socket_->disconnectFromHost();  // after what is still queued
    }
  }

 private:
  QTcpSocket* socket_;
  QFile file_;
  qint64 left_;
  bool done_ = false;
  QTimer stall_;
};

// The Scoreboard page's rows as the page shows them.
std::string BoardJson(const RunSnapshot& runs, Unit unit, const LocaleSeparators& seps) {
  std::vector<const TMeasurement*> list;
  list.reserve(runs.Runs().size());
  for (const RunSnapshot::Run& m : runs.Runs()) list.push_back(m.get());
  std::string out = "[";
  for (const BoardRow& row : BoardRows(std::move(list), unit, seps)) {
    if (row.rank > 1) out += ',';
    out += "{\"number\":" + std::to_string(ShownNumber(*row.run)) +
           ",\"name\":" + JsonString(row.name) + ",\"kmh\":" + JsonString(row.kmh) +
           ",\"mph\":" + JsonString(row.mph) + ",\"seconds\":" + JsonString(row.seconds) + "}";
  }
  return out + "]";
}

}  // namespace

// ---- WebConnection -----------------------------------------------------------------------

WebConnection::WebConnection(QTcpSocket* socket, WebServer& server)
    : QObject(socket), socket_(socket), server_(server) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &WebConnection::TimedOut);
  // Made before the HTTP server's own: it runs first and sees each read before the parser.
  connect(socket_, &QTcpSocket::readyRead, this, &WebConnection::ReadyRead);
  // A socket whose parser gave up is no longer the server's: it is deleted here as well.
  connect(socket_, &QTcpSocket::disconnected, socket_, &QObject::deleteLater);
  timer_.start(static_cast<int>(server_.Options().requestTimeoutMs));
}

void WebConnection::ReadyRead() {
  if (closing_ || stream_) {
    // Nothing more is taken from this client, but it may not send without end either.
    streamInput_ += socket_->skip(socket_->bytesAvailable());
    if (streamInput_ > static_cast<qint64>(server_.Options().maxHeadBytes)) Drop();
    return;
  }
  const bool began = pending_.isEmpty();
  pending_ += socket_->peek(socket_->bytesAvailable());
  const auto limit = static_cast<qsizetype>(server_.Options().maxHeadBytes);
  for (;;) {
    // A head ends at an empty line; one ended by bare line feeds is found too, to be refused.
    const qsizetype crlf = pending_.indexOf("\r\n\r\n");
    const qsizetype lf = pending_.indexOf("\n\n");
    if (crlf < 0 && lf < 0) break;
    const qsizetype size = (lf >= 0 && (crlf < 0 || lf < crlf + 2)) ? lf + 2 : crlf + 4;
    const QByteArray head = pending_.left(size);
    pending_.remove(0, size);
    if (head.size() > limit) return Refuse(431, "The request's headers are too large.");
    int status = 400;
    bool close = false;
    if (const char* problem = CheckHead(head, status, close)) return Refuse(status, problem);
    closeAfter_.push_back(close);
    // The parser answers this one next; it must do so in time.
    waitingForAnswer_ = true;
    timer_.start(static_cast<int>(server_.Options().requestTimeoutMs));
  }
  if (pending_.size() > limit) return Refuse(431, "The request's headers are too large.");
  // The time for a request counts from its first byte, however slowly the rest comes.
  if (began && !pending_.isEmpty() && !waitingForAnswer_) {
    timer_.start(static_cast<int>(server_.Options().requestTimeoutMs));
  }
}

const char* WebConnection::CheckHead(const QByteArray& head, int& status, bool& close) const {
  status = 400;
  if (!head.endsWith("\r\n\r\n")) return "Lines must end with CR LF.";
  QList<QByteArray> lines;
  const QByteArray text = head.chopped(4);
  for (qsizetype from = 0;;) {
    const qsizetype end = text.indexOf("\r\n", from);
    lines.append(text.mid(from, end < 0 ? -1 : end - from));
    if (end < 0) break;
    from = end + 2;
  }
  for (const QByteArray& line : lines) {
    if (line.contains('\r') || line.contains('\n')) return "Lines must end with CR LF.";
  }
  const QList<QByteArray> parts = lines.front().split(' ');
  if (parts.size() != 3 || parts[0].isEmpty() ||
      !std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return "Malformed request line.";
  }
  if (!parts[1].startsWith('/') ||
      !std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    return "Malformed request target.";
  }
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return "Unsupported HTTP version.";
  // HTTP/1.0 closes after the answer unless asked to keep the connection.
  close = parts[2] == "HTTP/1.0";
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return "Malformed header line.";
    const QByteArray name = line.left(colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return "Malformed header name.";
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (std::any_of(value.begin(), value.end(), [](char c) {
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
        })) {
      return "Malformed header value.";
    }
    // Read-only: no request carries a body here.
    if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
      const QByteArray tokens = value.toLower();
      if (tokens.contains("close")) close = true;
      if (tokens.contains("keep-alive")) close = false;
    }
    if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
      status = 413;
      return "Requests carry no body here.";
    }
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && value != "0") {
      status = 413;
      return "Requests carry no body here.";
    }
  }
  return nullptr;
}

void WebConnection::Answered() {
  const bool close = !closeAfter_.empty() && closeAfter_.front();
  if (!closeAfter_.empty()) closeAfter_.pop_front();
  waitingForAnswer_ = !closeAfter_.empty();
  if (close) {
    closing_ = true;
    socket_->disconnectFromHost();
    return;
  }
  const bool idle = pending_.isEmpty() && !waitingForAnswer_;
  timer_.start(static_cast<int>(idle ? server_.Options().idleTimeoutMs
                                     : server_.Options().requestTimeoutMs));
}

void WebConnection::BecomeStream() {
  stream_ = true;
  waitingForAnswer_ = false;
  timer_.stop();
  // Whatever the client sends from now on is not a request.
  QObject::disconnect(socket_, &QTcpSocket::readyRead, &server_, nullptr);
}

void WebConnection::Refuse(int status, const char* reason) {
  if (closing_) return;
  closing_ = true;
  timer_.stop();
  pending_.clear();
  QObject::disconnect(socket_, &QTcpSocket::readyRead, &server_, nullptr);
  socket_->write(RawAnswer(status, reason));
  socket_->disconnectFromHost();
  // A client that does not take the answer is not waited for.
  QTimer::singleShot(static_cast<int>(server_.Options().requestTimeoutMs), socket_,
                     [s = socket_] { s->abort(); });
}

void WebConnection::Drop() {
  closing_ = true;
  timer_.stop();
  socket_->abort();
}

void WebConnection::TimedOut() {
  if (closing_) return;
  if (!pending_.isEmpty() || waitingForAnswer_) {
    Refuse(waitingForAnswer_ ? 400 : 408,
           waitingForAnswer_ ? "Malformed request." : "The request came too slowly.");
  } else {
    closing_ = true;
    socket_->disconnectFromHost();
  }
}

// ---- GuardedTcpServer --------------------------------------------------------------------

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  const QString peer = WebServer::PeerKey(socket->peerAddress());
  if (const char* refusal = server_.Refusal(peer)) {
    // Told, not queued: the client may try again later.
    socket->write(RawAnswer(503, refusal));
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
    return;
  }
  auto* guard = new WebConnection(socket, server_);
  server_.ConnectionOpened(peer);
  connect(guard, &QObject::destroyed, this, [this, peer] { server_.ConnectionClosed(peer); });
  addPendingConnection(socket);
}

// ---- WebServer ---------------------------------------------------------------------------

WebServer::WebServer(const LiveResultsOptions& options, const QString& instance)
    : options_(options), backlog_(options.backlogEvents, instance.toStdString()) {
  // One still at a time: a clip is read whole for it, the timing has the other core.
  stillReader_.setMaxThreadCount(1);
  keepAlive_.setInterval(static_cast<int>(options_.keepAliveMs));
  connect(&keepAlive_, &QTimer::timeout, this, [this] { KeepAlive(); });
  keepAlive_.start();
}

WebServer::~WebServer() {
  // No still is read for this server any longer, and none tells it of one.
  stillReader_.clear();
  stillReader_.waitForDone();
  // The sockets go first, while the guards can still count themselves out.
  if (tcp_) {
    for (QTcpSocket* s : tcp_->findChildren<QTcpSocket*>()) s->abort();
    delete tcp_;
  }
}

bool WebServer::Listen(const QHostAddress& address, quint16 port, QString& error,
                       QAbstractSocket::SocketError& kind) {
  auto* tcp = new GuardedTcpServer(*this, nullptr);
  tcp->setMaxPendingConnections(64);
  if (!tcp->listen(address, port)) {
    error = tcp->errorString();
    kind = tcp->serverError();
    delete tcp;
    return false;
  }
  tcp_ = tcp;
  bind(tcp);
  return true;
}

QString WebServer::PeerKey(const QHostAddress& address) {
  // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d: the same peer as a.b.c.d.
  bool v4 = false;
  const quint32 ipv4 = address.toIPv4Address(&v4);
  return v4 ? QHostAddress(ipv4).toString() : address.toString();
}

const char* WebServer::Refusal(const QString& peer) const {
  if (connections_ >= options_.maxConnections) return "Too many connections, try again shortly.";
  // One client (a phone, a misbehaving browser) may hold only its share, so that the others
  // are still served while it holds all it may.
  const auto it = perPeer_.find(peer);
  if (it != perPeer_.end() && it->second >= options_.maxConnectionsPerPeer) {
    return "Too many connections from this address, try again shortly.";
  }
  return nullptr;
}

void WebServer::ConnectionOpened(const QString& peer) {
  ++connections_;
  ++perPeer_[peer];
}

void WebServer::ConnectionClosed(const QString& peer) {
  --connections_;
  const auto it = perPeer_.find(peer);
  if (it != perPeer_.end() && --it->second <= 0) perPeer_.erase(it);
}

quint16 WebServer::Port() const {
  return tcp_ ? tcp_->serverPort() : 0;
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  auto* guard = socket->findChild<WebConnection*>(QString(), Qt::FindDirectChildrenOnly);
  if (!guard || guard->IsStream()) return true;
  // A client that sends requests without reading the answers is not served further.
  if (socket->bytesToWrite() > static_cast<qint64>(options_.maxQueuedBytes)) {
    guard->Drop();
    return true;
  }
  QHttpServerResponder responder = makeResponder(request, socket);
  if (request.method() != QHttpServerRequest::Method::Get) {
    responder.write("Read-only: only GET is served.\n",
                    {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", "GET"}},
                    Status::MethodNotAllowed);
    guard->Answered();
    return true;
  }
  const QString path = request.url().path();
  if (path == QLatin1String("/api/events")) {
    OpenStream(request, socket);
    guard->BecomeStream();
    return true;
  }
  if (path == QLatin1String("/api/runs")) {
    responder.write(QByteArray::fromStdString(RunsJson()),
                    {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}});
    guard->Answered();
    return true;
  }
  if (path == QLatin1String("/api/standings")) {
    // ?class=Open for one class ("?class=" is the class without a name); none: every class.
    const QUrlQuery query(request.url());
    std::optional<std::string> group;
    if (query.hasQueryItem(QStringLiteral("class"))) {
      group = query.queryItemValue(QStringLiteral("class"), QUrl::FullyDecoded).toStdString();
    }
    responder.write(QByteArray::fromStdString(StandingsBody(group ? &*group : nullptr)),
                    {{"Content-Type", "application/json"},
                     {"Cache-Control", "no-cache"},
                     {"X-Standings-Version", QByteArray::number(standingsVersion_)}});
    guard->Answered();
    return true;
  }
  if (path.startsWith(QLatin1String("/clips/")) &&
      ServeClip(request.url().path(QUrl::FullyEncoded), responder, socket, *guard)) {
    return true;
  }
  for (const Page& page : kPages) {
    if (path != QLatin1String(page.path)) continue;
    QFile file(QString::fromLatin1(page.resource));
    if (!file.open(QIODevice::ReadOnly)) break;
    responder.write(file.readAll(), {{"Content-Type", page.type},
                                     {"Content-Security-Policy", kPagePolicy},
                                     {"X-Content-Type-Options", "nosniff"},
                                     {"Cache-Control", "no-cache"}});
    guard->Answered();
    return true;
  }
  responder.write("Not found.\n", "text/plain; charset=utf-8", Status::NotFound);
  guard->Answered();
  return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket)
      .write("Not found.\n", "text/plain; charset=utf-8", Status::NotFound);
}

void WebServer::Clip(std::int64_t number, const std::string& path, const std::string& name) {
  clips_[number] = {path, name};
  // A page that watches asks for the still at once: it is read now.
  if (!streams_.empty()) ReadStill(number);
}

bool WebServer::ServeClip(const QString& path, QHttpServerResponder& responder, QTcpSocket* socket,
                          WebConnection& guard) {
  // "", "clips", the session, the run's number, and "exit.jpg" for the still: nothing of the
  // path names a file, it only picks one of the clips told of.
  const QStringList parts = path.split(u'/');
  if (parts.size() != 4 && parts.size() != 5) return false;
  if (options_.session.empty() || parts[2] != QString::fromStdString(options_.session)) {
    return false;
  }
  if (parts.size() == 5 && parts[4] != QLatin1String("exit.jpg")) return false;
  const std::optional<std::int64_t> number = RunNumberOf(parts[3]);
  if (!number) return false;
  const auto clip = clips_.find(*number);
  if (clip == clips_.end()) return false;
  if (parts.size() == 5) {
    SendStill(*number, responder, socket, guard);
  } else {
    SendClip(clip->second.path, clip->second.name, responder, socket, guard);
  }
  return true;
}

void WebServer::SendClip(const std::string& path, const std::string& name,
                         QHttpServerResponder& responder, QTcpSocket* socket,
                         WebConnection& guard) {
  if (downloads_ >= options_.maxDownloads) {
    responder.write("Too many clips are being sent, try again shortly.\n",
                    {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "5"}},
                    Status::ServiceUnavailable);
    guard.Answered();
    return;
  }
  // The name was told, but whatever is there now is checked: no link followed, a regular file
  // only (O_NONBLOCK: a pipe put in its place does not hold this thread up).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    responder.write("Not found.\n", "text/plain; charset=utf-8", Status::NotFound);
    guard.Answered();
    return;
  }
  // The answer is this connection's last: nothing more is read from it as a request.
  guard.BecomeStream();
  ++downloads_;
  auto* download = new ClipDownload(socket, fd, st.st_size, options_.downloadStallMs);
  connect(download, &QObject::destroyed, this, [this] { --downloads_; });
  socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: " +
                QByteArray::number(static_cast<qint64>(st.st_size)) +
                "\r\nContent-Disposition: attachment; filename=\"" +
                QByteArray::fromStdString(name) +
                "\"\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\n"
                "Connection: close\r\n\r\n");
  download->Pump();
}

void WebServer::SendStill(std::int64_t number, QHttpServerResponder& responder, QTcpSocket* socket,
                          WebConnection& guard) {
  ReadStill(number);
  Still& still = stills_[number];
  still.used = ++stillUse_;
  if (still.read) {
    if (still.jpeg.isEmpty()) {
      responder.write("This clip has no still.\n", "text/plain; charset=utf-8", Status::NotFound);
    } else {
      responder.write(still.jpeg, {{"Content-Type", "image/jpeg"},
                                   {"Cache-Control", kStillCaching},
                                   {"X-Content-Type-Options", "nosniff"}});
    }
    guard.Answered();
    return;
  }
  if (stillWaiters_ >= options_.maxStillWaiters) {
    responder.write("Too many requests wait for a still, try again shortly.\n",
                    {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "2"}},
                    Status::ServiceUnavailable);
    guard.Answered();
    return;
  }
  // Answered once read, as this connection's last answer.
  guard.BecomeStream();
  still.waiting.emplace_back(socket);
  ++stillWaiters_;
}

void WebServer::ReadStill(std::int64_t number) {
  const auto clip = clips_.find(number);
  if (clip == clips_.end()) return;
  Still& still = stills_[number];
  if (still.path == clip->second.path) return;  // kept, or being read
  still.path = clip->second.path;
  still.read = false;
  still.jpeg.clear();
  stillReader_.start([this, number, path = still.path] {
    std::vector<std::uint8_t> jpeg;
    std::string error;
    QByteArray bytes;
    const bool ok = ReadExitStill(path, jpeg, error);
    if (ok)
      bytes = QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                         static_cast<qsizetype>(jpeg.size()));
    QMetaObject::invokeMethod(
        this,
        [this, number, path, ok, bytes = std::move(bytes)] { StillRead(number, path, ok, bytes); },
        Qt::QueuedConnection);
  });
}

void WebServer::StillRead(std::int64_t number, const std::string& path, bool ok, QByteArray jpeg) {
  const auto it = stills_.find(number);
  if (it == stills_.end() || it->second.path != path) return;  // told of another clip since
  Still& still = it->second;
  still.read = true;
  still.jpeg = ok ? std::move(jpeg) : QByteArray();
  const QByteArray answer =
      still.jpeg.isEmpty() ? RawAnswer(404, "This clip has no still.") : StillAnswer(still.jpeg);
  for (const QPointer<QTcpSocket>& s : still.waiting) {
    --stillWaiters_;
    if (!s || s->state() != QAbstractSocket::ConnectedState) continue;
    s->write(answer);
    s->disconnectFromHost();
  }
  still.waiting.clear();
  // The least recently asked for go beyond the few kept; those being read stay.
  for (;;) {
    std::size_t kept = 0;
    auto oldest = stills_.end();
    for (auto s = stills_.begin(); s != stills_.end(); ++s) {
      if (!s->second.read) continue;
      ++kept;
      if (oldest == stills_.end() || s->second.used < oldest->second.used) oldest = s;
    }
    if (kept <= options_.stillsKept) break;
    stills_.erase(oldest);
  }
}

void WebServer::OpenStream(const QHttpServerRequest& request, QTcpSocket* socket) {
  // EventSource sends the last id it saw when it reconnects by itself; other clients may give
  // it in the query.
  QByteArray lastId = request.value("Last-Event-ID");
  if (lastId.isEmpty()) {
    lastId = QUrlQuery(request.url()).queryItemValue(QStringLiteral("lastEventId")).toUtf8();
  }
  QByteArray out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
      "Cache-Control: no-cache\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n"
      "retry: 1000\n\n";
  const auto missed = backlog_.Since(lastId.toStdString());
  if (missed) {
    for (const EventBacklog::Event* e : *missed) {
      out += "id: " + QByteArray::fromStdString(backlog_.IdOf(e->seq)) +
             "\ndata: " + QByteArray::fromStdString(e->data) + "\n\n";
    }
  } else {
    out += "id: " + QByteArray::fromStdString(backlog_.IdOf(backlog_.LastSeq())) +
           "\ndata: " + QByteArray::fromStdString(Snapshot()) + "\n\n";
  }
  streams_.erase(std::remove(streams_.begin(), streams_.end(), nullptr), streams_.end());
  streams_.emplace_back(socket);
  // The opening is as large as the session or the gap it fills, not a sign of a slow reader:
  // it comes on top of the limit, or a long day would drop every client as it connects.
  socket->setProperty(kOpeningBytes, static_cast<qint64>(out.size()));
  Write(socket, out);
}

void WebServer::Write(QTcpSocket* socket, const QByteArray& bytes) {
  socket->write(bytes);
  // Too far behind: dropped, and it gets the whole state again when it comes back.
  const qint64 opening = socket->property(kOpeningBytes).toLongLong();
  if (socket->bytesToWrite() > opening + static_cast<qint64>(options_.maxQueuedBytes)) {
    if (auto* guard = socket->findChild<WebConnection*>(QString(), Qt::FindDirectChildrenOnly)) {
      guard->Drop();
    } else {
      socket->abort();
    }
  }
}

void WebServer::Emit(const std::string& data) {
  const std::uint64_t seq = backlog_.Add(data);
  const QByteArray frame = "id: " + QByteArray::fromStdString(backlog_.IdOf(seq)) +
                           "\ndata: " + QByteArray::fromStdString(data) + "\n\n";
  const std::vector<QPointer<QTcpSocket>> streams = streams_;
  for (const QPointer<QTcpSocket>& s : streams) {
    if (s && s->state() == QAbstractSocket::ConnectedState) Write(s, frame);
  }
  streams_.erase(std::remove(streams_.begin(), streams_.end(), nullptr), streams_.end());
}

void WebServer::KeepAlive() {
  for (const QPointer<QTcpSocket>& s : std::vector<QPointer<QTcpSocket>>(streams_)) {
    if (s && s->state() == QAbstractSocket::ConnectedState) Write(s, ":\n\n");
  }
}

void WebServer::Run(const RunNews& news) {
  runs_ = news.runs;
  runsJsonMade_ = false;
  const TMeasurement& m = *news.run;
  std::string data = "{\"type\":\"" + news.type + "\",\"run\":" + RunJson(m, options_.separators);
  if (news.shown) {
    display_ = DisplayJson(m, news.unit, options_.separators.decimal);
    data += ",\"display\":" + display_;
  }
  if (news.ranked) {
    // The runs as told, ranked: a later penalty shows on the board only at the next result.
    board_ = BoardJson(*news.runs, news.unit, options_.separators);
    data += ",\"board\":" + board_;
  }
  if (news.type == "result") last_ = ShownNumber(m);
  if (news.type == "clip") data += ",\"clipPath\":" + ClipPathJson();
  Emit(data + "}");
}

void WebServer::State(const char* name) {
  state_ = name;
  Emit(std::string("{\"type\":\"state\",\"state\":\"") + name + "\"}");
}

void WebServer::Next(const NextUp& n) {
  next_ = NextUpJson(n);
  Emit("{\"type\":\"next\",\"nextUp\":" + next_ + "}");
}

void WebServer::NewStandings(std::shared_ptr<const Standings> s) {
  standings_ = std::move(s);
  ++standingsVersion_;
  standingsAll_.reset();
  standingsByGroup_.clear();
  Emit("{\"type\":\"standings\",\"standings\":" + StandingsNotice() + "}");
}

std::string WebServer::StandingsNotice() const {
  if (!standings_) return "null";
  std::string out = "{\"version\":" + std::to_string(standingsVersion_) + ",\"groups\":[";
  for (std::size_t i = 0; i < standings_->groups.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonString(standings_->groups[i]);
  }
  return out + "]}";
}

const std::string& WebServer::StandingsBody(const std::string* group) {
  static const std::string kNone = R"({"groups":[],"tables":[]})";
  if (!standings_) return kNone;
  if (!group) {
    if (!standingsAll_) standingsAll_ = StandingsJson(*standings_);
    return *standingsAll_;
  }
  const auto kept = standingsByGroup_.find(*group);
  if (kept != standingsByGroup_.end()) return kept->second;
  const std::vector<std::string>& groups = standings_->groups;
  if (std::find(groups.begin(), groups.end(), *group) == groups.end()) {
    // No such class: its tables are none, and nothing is kept for it.
    otherGroup_ = StandingsJson(*standings_, *group);
    return otherGroup_;
  }
  return standingsByGroup_.emplace(*group, StandingsJson(*standings_, *group)).first->second;
}

const std::string& WebServer::RunsJson() const {
  if (!runsJsonMade_) {
    std::vector<const TMeasurement*> list;
    if (runs_) {
      list.reserve(runs_->Runs().size());
      for (const RunSnapshot::Run& m : runs_->Runs()) list.push_back(m.get());
    }
    runsJson_ = zelvora::RunsJson(list, options_.separators);
    runsJsonMade_ = true;
  }
  return runsJson_;
}

std::string WebServer::ClipPathJson() const {
  return JsonString("/clips/" + options_.session + "/");
}

std::string WebServer::Snapshot() const {
  return "{\"type\":\"snapshot\",\"state\":\"" + state_ +
         "\",\"last\":" + (last_ <= 0 ? std::string("null") : std::to_string(last_)) +
         ",\"display\":" + display_ + ",\"board\":" + board_ + ",\"nextUp\":" + next_ +
         ",\"standings\":" + StandingsNotice() + ",\"runs\":" + RunsJson() +
         (clips_.empty() ? "" : ",\"clipPath\":" + ClipPathJson()) + "}";
}

}  // namespace zelvora
