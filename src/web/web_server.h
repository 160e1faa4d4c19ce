// The HTTP side of the live results, on the server's own thread: routes, the event streams and
// the guard that every connection passes first. Only live_results.cpp includes this.
#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "course.h"
#include "event_backlog.h"
#include "live_results_options.h"
#include "run_snapshot.h"
#include "standings.h"
#include "start_order.h"

namespace zelvora {

class WebServer;

// One client connection, seen before the HTTP parser sees it: bounds the request head, refuses
// what this read-only server has no use for (bodies, malformed lines), and times out clients
// that send too slowly or linger. A child of its socket.
class WebConnection final : public QObject {
  Q_OBJECT  // found among its socket's children by type

      public : WebConnection(QTcpSocket* socket, WebServer& server);

  // The server answered a request: wait for the next one, or close when the client asked to.
  void Answered();
  // The connection now carries an event stream: nothing more is read as requests.
  void BecomeStream();
  bool IsStream() const { return stream_; }
  // Answers with `status` (raw, for requests the parser never saw) and closes.
  void Refuse(int status, const char* reason);
  // Drops the connection at once (a reader too far behind).
  void Drop();

 private:
  void ReadyRead();
  void TimedOut();
  // A problem in one request head, or nullptr when it is sound; sets the status to answer.
  // Also tells whether the client wants the connection closed after the answer.
  const char* CheckHead(const QByteArray& head, int& status, bool& close) const;

  QTcpSocket* socket_;
  WebServer& server_;
  QByteArray pending_;           // the part of a request head not yet complete
  std::deque<bool> closeAfter_;  // per request passed on, oldest first
  QTimer timer_;
  bool waitingForAnswer_ = false;
  bool stream_ = false;
  bool closing_ = false;
  qint64 streamInput_ = 0;
};

// Accepts connections up to the caps, in all and per peer address, and puts each behind its
// guard.
class GuardedTcpServer final : public QTcpServer {
 public:
  GuardedTcpServer(WebServer& server, QObject* parent) : QTcpServer(parent), server_(server) {}

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  WebServer& server_;
};

class WebServer final : public QAbstractHttpServer {
 public:
  WebServer(const LiveResultsOptions& options, const QString& instance);
  ~WebServer() override;

  // Listens on `address`; false with `error` and its `kind` set when it cannot.
  bool Listen(const QHostAddress& address, quint16 port, QString& error,
              QAbstractSocket::SocketError& kind);
  quint16 Port() const;
  const LiveResultsOptions& Options() const { return options_; }

  // News of one run, taken on the GUI thread: the runs as they stand after it, never changed
  // again, which this thread turns into texts.
  struct RunNews {
    std::string type;  // "result", "penalty", "correction", "remark" or "clip"
    std::shared_ptr<const RunSnapshot> runs;
    RunSnapshot::Run run;  // the run it is about, in `runs`
    Unit unit = Unit::Kmh;
    bool shown = false;   // the result display shows the run anew
    bool ranked = false;  // the board is ranked anew
  };
  // The session's news, on this thread.
  void Run(const RunNews& news);
  void State(const char* name);
  void Next(const NextUp& n);
  // The event's standings as the session last told them; nullptr: no event is open.
  void NewStandings(std::shared_ptr<const Standings> s);
  // Run `number` (as shown) has its clip at `path`, named `name` for the download.
  void Clip(std::int64_t number, const std::string& path, const std::string& name);

  // Connections, for the guard. `peer` is PeerKey() of the client's address.
  static QString PeerKey(const QHostAddress& address);
  // Why a new connection from `peer` is refused, or nullptr when it may be served.
  const char* Refusal(const QString& peer) const;
  void ConnectionOpened(const QString& peer);
  void ConnectionClosed(const QString& peer);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  void Emit(const std::string& data);
  void Write(QTcpSocket* socket, const QByteArray& bytes);
  void OpenStream(const QHttpServerRequest& request, QTcpSocket* socket);
  // /clips/<session>/<number>[/exit.jpg]; false when `path` is none of them (or is refused).
  bool ServeClip(const QString& path, QHttpServerResponder& responder, QTcpSocket* socket,
                 WebConnection& guard);
  void SendClip(const std::string& path, const std::string& name, QHttpServerResponder& responder,
                QTcpSocket* socket, WebConnection& guard);
  void SendStill(std::int64_t number, QHttpServerResponder& responder, QTcpSocket* socket,
                 WebConnection& guard);
  // Starts reading the still of `number`'s clip off this thread, unless it is kept or being read.
  void ReadStill(std::int64_t number);
  void StillRead(std::int64_t number, const std::string& path, bool ok, QByteArray jpeg);
  const std::string& RunsJson() const;
  std::string Snapshot() const;
  // Where the clips are, "/clips/<session>/" as a JSON string: the pages add the run's number.
  std::string ClipPathJson() const;
  // {"version":N,"groups":[...]} of the standings held, or null without any.
  std::string StandingsNotice() const;
  // /api/standings: every class's tables, or those of `group` alone.
  const std::string& StandingsBody(const std::string* group);
  void KeepAlive();

  LiveResultsOptions options_;
  EventBacklog backlog_;
  std::shared_ptr<const RunSnapshot> runs_;  // as of the latest news
  mutable std::string runsJson_;             // of runs_, made when first asked for
  mutable bool runsJsonMade_ = false;
  // As last ranked and shown: the board keeps its texts until the next result ranks it again.
  std::string board_ = "[]";
  std::string display_ = "null";
  std::string state_ = "IDLE";
  std::string next_ = NextUpJson({});  // who is next and on deck
  std::int64_t last_ = 0;              // the number of the latest result; 0: none yet
  // The standings go to the pages as a notice: each page then asks for the class it shows, so
  // a large event costs every client one small event per change, not every table of it.
  std::shared_ptr<const Standings> standings_;
  std::uint64_t standingsVersion_ = 0;  // counts the snapshots told
  // Their JSON, made when first asked for and kept until the next snapshot: for every class,
  // and per class (only the classes there are, so no request can make it grow).
  std::optional<std::string> standingsAll_;
  std::map<std::string, std::string> standingsByGroup_;
  std::string otherGroup_;  // the answer for a class there is not
  // The runs' clips the session told of, by shown number: the only files served.
  struct ClipFile {
    std::string path;
    std::string name;
  };
  std::map<std::int64_t, ClipFile> clips_;
  int downloads_ = 0;  // clips being sent
  // Exit stills, read off this thread (a clip is read whole for one): the last few kept, and
  // the requests waiting for one being read.
  struct Still {
    std::string path;   // of the clip it was read from
    bool read = false;  // false: being read
    QByteArray jpeg;    // empty once read: the clip has none
    std::uint64_t used = 0;
    std::vector<QPointer<QTcpSocket>> waiting;
  };
  std::map<std::int64_t, Still> stills_;
  std::uint64_t stillUse_ = 0;
  std::size_t stillWaiters_ = 0;
  QThreadPool stillReader_;
  std::vector<QPointer<QTcpSocket>> streams_;
  QTimer keepAlive_;
  GuardedTcpServer* tcp_ = nullptr;
  int connections_ = 0;
  std::map<QString, int> perPeer_;  // open connections by peer; none at 0
};

}  // namespace zelvora
