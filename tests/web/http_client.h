// A plain HTTP client for the live results tests: raw requests, so that a test can send exactly
// the bytes a hostile or broken client would, and an event-stream reader. Every wait runs the
// test thread's events, so the window goes on taking gate edges meanwhile.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QThread>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace zelvora::test {

// Runs the thread's events until `done` holds or `ms` pass (generous: a busy machine).
inline bool Until(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

struct HttpReply {
  int status = 0;  // 0: no answer
  QByteArray head;
  QByteArray body;
  bool closed = false;  // the connection was closed by the time the answer was complete

  QByteArray Header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
      const int colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
        return line.mid(colon + 1).trimmed();
      }
    }
    return {};
  }
};

// Parses one answer off the front of `data`; false while it is incomplete.
inline bool TakeReply(QByteArray& data, bool closed, HttpReply& reply) {
  const int end = data.indexOf("\r\n\r\n");
  if (end < 0) return false;
  reply.head = data.left(end);
  const QList<QByteArray> status = reply.head.left(reply.head.indexOf('\r')).split(' ');
  reply.status = status.size() > 1 ? status[1].toInt() : -1;
  const QByteArray length = reply.Header("Content-Length");
  if (length.isEmpty()) {
    if (!closed) return false;
    reply.body = data.mid(end + 4);
    data.clear();
    return true;
  }
  if (data.size() < end + 4 + length.toInt()) return false;
  reply.body = data.mid(end + 4, length.toInt());
  data.remove(0, end + 4 + length.toInt());
  return true;
}

class HttpConnection {
 public:
  // `from`: the client's own address, so that loopback tests can be several peers
  // (127.0.0.2, 127.0.0.3...); null: the system's choice.
  explicit HttpConnection(quint16 port, const QHostAddress& from = {}) {
    if (!from.isNull()) socket_.bind(from);
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { data_ += socket_.readAll(); });
    Until([this] { return socket_.state() != QAbstractSocket::ConnectingState; });
  }
  bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  void Send(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
  }
  // The next answer, or one with status 0 when none came within `ms`.
  HttpReply Next(int ms = 60000) {
    HttpReply reply;
    Until([&] { return TakeReply(data_, Closed(), reply) || (Closed() && data_.isEmpty()); }, ms);
    reply.closed = Closed();
    return reply;
  }
  bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  bool WaitClosed(int ms = 60000) {
    return Until([this] { return Closed(); }, ms);
  }
  QTcpSocket& Socket() { return socket_; }
  QByteArray& Data() { return data_; }

 private:
  QTcpSocket socket_;
  QByteArray data_;
};

// One request on a fresh connection, the answer, and whether the server closed after it.
inline HttpReply Get(quint16 port, const QByteArray& request, int ms = 60000,
                     const QHostAddress& from = {}) {
  HttpConnection c(port, from);
  c.Send(request);
  HttpReply reply = c.Next(ms);
  return reply;
}
inline HttpReply GetPath(quint16 port, const QByteArray& path, const QHostAddress& from = {}) {
  return Get(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
             60000, from);
}

struct StreamEvent {
  std::string id;
  std::string data;
};

// An /api/events client: reads the answer's head, then event after event.
class EventStream {
 public:
  EventStream(quint16 port, const std::string& lastId = {}) : http_(port) {
    QByteArray request = "GET /api/events HTTP/1.1\r\nHost: test\r\nAccept: text/event-stream\r\n";
    if (!lastId.empty()) request += "Last-Event-ID: " + QByteArray::fromStdString(lastId) + "\r\n";
    http_.Send(request + "\r\n");
  }
  // Waits until `count` events have come in all; false when they did not.
  bool WaitFor(std::size_t count, int ms = 60000) {
    return Until(
        [&] {
          Parse();
          return events.size() >= count;
        },
        ms);
  }
  bool Closed() { return http_.Closed(); }
  void Close() { http_.Socket().abort(); }
  int Status() {
    Parse();
    return status_;
  }

  std::vector<StreamEvent> events;

 private:
  void Parse() {
    QByteArray& data = http_.Data();
    if (status_ == 0) {
      const int end = data.indexOf("\r\n\r\n");
      if (end < 0) return;
      status_ = data.mid(9, 3).toInt();
      data.remove(0, end + 4);
    }
    for (int end; (end = data.indexOf("\n\n")) >= 0;) {
      const QByteArray frame = data.left(end);
      data.remove(0, end + 2);
      StreamEvent e;
      for (const QByteArray& line : frame.split('\n')) {
        if (line.startsWith("id: ")) e.id = line.mid(4).toStdString();
        if (line.startsWith("data: ")) e.data += line.mid(6).toStdString();
      }
      if (!e.data.empty()) events.push_back(std::move(e));
    }
  }

  HttpConnection http_;
  int status_ = 0;
};

// A raw socket that reads only when told: Qt's own would read on in the background.
class LazyReader {
 public:
  explicit LazyReader(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LazyReader() { Close(); }
  LazyReader(const LazyReader&) = delete;
  LazyReader& operator=(const LazyReader&) = delete;
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Connected() const { return connected_; }
  void Send(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
  // Reads what is there without waiting; false once the server has closed or dropped it.
  bool ReadSome(std::string& into) {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace zelvora::test
