// The live results server against clients that misbehave: malformed and oversized requests,
// paths outside the pages, clients that send too slowly or read too slowly, too many clients.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "http_client.h"
#include "live_results.h"
#include "measurement.h"

namespace zelvora {
namespace {

using test::GetPath;
using test::HttpConnection;
using test::LazyReader;
using test::Until;

class WebGuardTest : public ::testing::Test {
 protected:
  LiveResults& Start(LiveResultsOptions options = {}) {
    options.port = 0;
    live_ = std::make_unique<LiveResults>(options);
    live_->SetRuns(runs_);
    EXPECT_TRUE(live_->Start()) << live_->StatusText();
    port_ = live_->Port();
    return *live_;
  }
  // A run recorded into the store the server reads, as the course records it.
  TMeasurement& Record(std::int32_t timeMs) {
    const auto number = static_cast<std::int32_t>(runs_.size());
    runs_.push_back(std::make_unique<TMeasurement>(number, timeMs, 46000.5));
    runs_.back()->SetDistance(30);
    return *runs_.back();
  }
  RunStore runs_;
  std::unique_ptr<LiveResults> live_;
  quint16 port_ = 0;
};

struct BadRequest {
  const char* name;
  QByteArray bytes;
  int status;
};

TEST_F(WebGuardTest, BadRequestsGetA4xxAnswerAndNeverAFileOutsideThePages) {
  Start();
  const QByteArray big(100 * 1024, 'a');
  QByteArray manyHeaders = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 400; ++i) manyHeaders += "X-Header-" + QByteArray::number(i) + ": value\r\n";
  manyHeaders += "\r\n";
  const std::vector<BadRequest> cases = {
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", 400},
      {"absolute target", "GET http://example.org/ HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost example\r\n\r\n", 400},
      {"space in header name", "GET / HTTP/1.1\r\nHo st: x\r\n\r\n", 400},
      {"control byte in value", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", 400},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", 400},
      {"a body", "POST /api/runs HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
      {"a method that changes", "DELETE /api/runs HTTP/1.1\r\n\r\n", 405},
      {"POST without body", "POST /api/events HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
      {"huge header", "GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"huge target", "GET /" + big + " HTTP/1.1\r\n\r\n", 431},
      {"many headers", manyHeaders, 431},
      {"unknown path", "GET /admin HTTP/1.1\r\n\r\n", 404},
      {"a source file", "GET /live_results.cpp HTTP/1.1\r\n\r\n", 404},
      {"dot segments", "GET /../../../../../../etc/passwd HTTP/1.1\r\n\r\n", 404},
      {"dot segments after a page", "GET /live.js/../../../etc/passwd HTTP/1.1\r\n\r\n", 404},
      {"encoded dot segments", "GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", 404},
      {"encoded slash", "GET /..%2f..%2f..%2fetc%2fpasswd HTTP/1.1\r\n\r\n", 404},
      {"double slash", "GET //etc/passwd HTTP/1.1\r\n\r\n", 404},
      {"a resource path", "GET /:/zelvora/web/live.js HTTP/1.1\r\n\r\n", 404},
      {"backslashes", "GET /..\\..\\etc\\passwd HTTP/1.1\r\n\r\n", 404},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection client(port_);
    client.Send(c.bytes);
    const test::HttpReply reply = client.Next();
    EXPECT_EQ(reply.status, c.status) << reply.head.toStdString();
    EXPECT_FALSE(reply.body.contains("root:")) << "a file from outside the pages";
    if (c.status != 404 && c.status != 405) {
      EXPECT_TRUE(client.WaitClosed()) << "the connection stays open after a broken request";
    }
  }
  // The server is well after all of them.
  EXPECT_EQ(GetPath(port_, "/").status, 200);
}

TEST_F(WebGuardTest, PagesComeFromTheBuiltInResourcesOnly) {
  Start();
  struct Case {
    QByteArray path;
    QByteArray type;
    QByteArray contains;
  };
  for (const Case& c :
       {Case{"/", "text/html", "/live.js"}, Case{"/overlay", "text/html", "/live.js"},
        Case{"/live.js", "text/javascript", "EventSource"},
        Case{"/live.css", "text/css", "overlay"}, Case{"/api/runs", "application/json", "[]"}}) {
    SCOPED_TRACE(c.path.toStdString());
    const test::HttpReply reply = GetPath(port_, c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.Header("Content-Type").startsWith(c.type)) << reply.head.toStdString();
    EXPECT_TRUE(reply.body.contains(c.contains));
    if (c.type == "text/html") {
      // Nothing a page could load from elsewhere.
      EXPECT_TRUE(reply.Header("Content-Security-Policy").contains("default-src 'none'"));
      EXPECT_FALSE(reply.body.contains("http://")) << "an outside fetch";
      EXPECT_FALSE(reply.body.contains("https://")) << "an outside fetch";
    }
  }
}

TEST_F(WebGuardTest, KeptAliveConnectionsServeSeveralRequestsAndHttp10Closes) {
  Start();
  HttpConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    c.Send("GET /api/runs HTTP/1.1\r\nHost: x\r\n\r\n");
    const test::HttpReply reply = c.Next();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]");
    EXPECT_FALSE(reply.closed);
  }
  HttpConnection old(port_);
  old.Send("GET /api/runs HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.Next().status, 200);
  EXPECT_TRUE(old.WaitClosed());
}

TEST_F(WebGuardTest, AClientSendingOneByteAtATimeIsCutOffAtTheRequestDeadline) {
  LiveResultsOptions options;
  options.requestTimeoutMs = 300;
  options.idleTimeoutMs = 300;
  Start(options);
  // The request dribbles in one byte per 50 ms; it would take a second and a half in all.
  HttpConnection slow(port_);
  const QByteArray request = "GET /api/runs HTTP/1.1\r\nHost: slow.example\r\n\r\n";
  int sent = 0;
  QTimer pace;
  QObject::connect(&pace, &QTimer::timeout, [&] {
    if (sent < request.size() && !slow.Closed()) slow.Send(request.mid(sent++, 1));
  });
  pace.start(50);
  QElapsedTimer since;
  since.start();
  const test::HttpReply reply = slow.Next();
  pace.stop();
  EXPECT_EQ(reply.status, 408);
  EXPECT_TRUE(slow.WaitClosed());
  EXPECT_LT(sent, request.size()) << "the whole request came before the deadline";
  EXPECT_GE(since.elapsed(), 300);

  // A connection that never sends, and one left idle after its answer, are closed as well.
  HttpConnection silent(port_);
  EXPECT_TRUE(silent.WaitClosed());
  HttpConnection idle(port_);
  idle.Send("GET /api/runs HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Next().status, 200);
  EXPECT_TRUE(idle.WaitClosed());
}

TEST_F(WebGuardTest, ConnectionsBeyondTheCapAreToldToComeBackLater) {
  LiveResultsOptions options;
  options.maxConnections = 3;
  Start(options);
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<HttpConnection>(port_));
    // Each is served, so the server has taken it before the next comes.
    held.back()->Send("GET /api/runs HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(held.back()->Next().status, 200);
  }
  HttpConnection refused(port_);
  refused.Send("GET /api/runs HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused.Next().status, 503);
  EXPECT_TRUE(refused.WaitClosed());
  // Once one leaves, a newcomer is served again.
  held.front()->Socket().abort();
  held.erase(held.begin());
  EXPECT_TRUE(Until([&] { return GetPath(port_, "/api/runs").status == 200; }));
}

// A peer that holds as many connections as it can get, each sending a request head that never
// ends, and opens a new one whenever the server closes one (refused, or cut off at the request
// deadline).
class SlowHeaderPeer {
 public:
  SlowHeaderPeer(quint16 port, const QHostAddress& from, int sockets) : port_(port), from_(from) {
    for (int i = 0; i < sockets; ++i) Open();
  }
  ~SlowHeaderPeer() {
    // The sockets are the context's children: they go with it, and their signals with them.
    context_.reset();
  }
  int Refused() const { return refused_; }
  int CutOff() const { return cutOff_; }

 private:
  void Open() {
    auto* s = new QTcpSocket(context_.get());
    s->bind(from_);
    QObject::connect(s, &QTcpSocket::connected, context_.get(),
                     [s] { s->write("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "); });
    QObject::connect(s, &QTcpSocket::readyRead, context_.get(), [this, s] {
      const QByteArray answer = s->readAll();
      if (answer.startsWith("HTTP/1.1 503")) ++refused_;
      if (answer.startsWith("HTTP/1.1 408")) ++cutOff_;
    });
    QObject::connect(s, &QTcpSocket::stateChanged, context_.get(),
                     [this, s](QAbstractSocket::SocketState state) {
                       if (state != QAbstractSocket::UnconnectedState) return;
                       s->deleteLater();
                       // A moment later, so the test's own loop is not spent on it alone.
                       QTimer::singleShot(2, context_.get(), [this] { Open(); });
                     });
    s->connectToHost(QStringLiteral("127.0.0.1"), port_);
  }

  quint16 port_;
  QHostAddress from_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  int refused_ = 0;
  int cutOff_ = 0;
};

TEST_F(WebGuardTest, AnotherPeerIsServedWhileOnePeerHoldsAllItMay) {
  LiveResultsOptions options;
  options.maxConnections = 24;
  options.maxConnectionsPerPeer = 6;
  // The guard closes the slow heads often, and the peer opens them again at once.
  options.requestTimeoutMs = 500;
  Start(options);
  // The server listens on 127.0.0.1; the loopback net gives each test peer its own address.
  const QHostAddress hog(QStringLiteral("127.0.0.2"));
  const QHostAddress other(QStringLiteral("127.0.0.3"));
  // More than the server takes from everyone together.
  SlowHeaderPeer peer(port_, hog, 40);
  // It holds its share and is refused beyond it, and it keeps coming back.
  ASSERT_TRUE(Until([&] { return peer.Refused() >= 40 && peer.CutOff() >= 6; }))
      << peer.Refused() << " refused, " << peer.CutOff() << " cut off";

  // Page loads from another address all the while the peer holds its connections, through a
  // whole round of them being cut off and opened again.
  const int cutOffBefore = peer.CutOff();
  QElapsedTimer since;
  since.start();
  for (int loads = 0; loads < 40 || peer.CutOff() < cutOffBefore + options.maxConnectionsPerPeer;
       ++loads) {
    ASSERT_LT(since.elapsed(), 120000) << "the peer's sockets were not cut off again";
    const test::HttpReply page = GetPath(port_, loads % 2 ? "/api/runs" : "/", other);
    ASSERT_EQ(page.status, 200) << "page load " << loads << ": " << page.body.toStdString();
  }
  // A newcomer from the busy address is still told to come back later.
  EXPECT_TRUE(Until([&] { return GetPath(port_, "/api/runs", hog).status == 503; }));
}

TEST_F(WebGuardTest, AReaderTooFarBehindIsDroppedAndGetsTheWholeStateWhenItReturns) {
  LiveResultsOptions options;
  options.maxQueuedBytes = 64 * 1024;
  options.backlogEvents = 64;
  LiveResults& live = Start(options);
  TMeasurement& run = Record(2000);
  live.Publish(run, "");

  LazyReader lazy(port_);
  ASSERT_TRUE(lazy.Connected());
  lazy.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string seen;
  ASSERT_TRUE(Until([&] {
    return lazy.ReadSome(seen) && seen.find("\n\n", seen.find("data: ")) != std::string::npos;
  }));
  const std::size_t idAt = seen.find("id: ") + 4;
  const std::string firstId = seen.substr(idAt, seen.find('\n', idAt) - idAt);

  // Far more than any socket buffers hold, while the client reads nothing.
  for (int i = 0; i < 3000; ++i) {
    run.SetRemark(std::to_string(i) + std::string(4000, 'r'));
    live.RemarkChanged(run);
  }
  // It is dropped: reading on, the stream ends instead of going on to the last remark.
  ASSERT_TRUE(Until([&] { return !lazy.ReadSome(seen); }));
  EXPECT_EQ(seen.find("\"remark\":\"2999"), std::string::npos);

  // Back with the id it had: what it missed is no longer kept, so the whole state comes.
  test::EventStream again(port_, firstId);
  ASSERT_TRUE(again.WaitFor(1));
  EXPECT_NE(again.events[0].data.find("\"type\":\"snapshot\""), std::string::npos);
  EXPECT_NE(again.events[0].data.find("\"remark\":\"2999"), std::string::npos);
  EXPECT_EQ(GetPath(port_, "/api/runs").status, 200);
}

// A long day's whole state is far more than a slow reader may fall behind by; a client that
// connects then still gets it, and the events after it.
TEST_F(WebGuardTest, ANewClientGetsAWholeStateLargerThanTheLimitForSlowReaders) {
  LiveResultsOptions options;
  options.maxQueuedBytes = 8 * 1024;
  LiveResults& live = Start(options);
  for (int i = 0; i < 200; ++i) {
    TMeasurement& run = Record(2000 + i);
    run.SetRemark(std::string(200, 'r'));
    live.Publish(run, "");
  }
  test::EventStream stream(port_);
  ASSERT_TRUE(stream.WaitFor(1));
  EXPECT_GT(stream.events[0].data.size(), options.maxQueuedBytes);
  EXPECT_NE(stream.events[0].data.find("\"number\":200"), std::string::npos);
  live.Publish(Record(2500), "");
  ASSERT_TRUE(stream.WaitFor(2));
  EXPECT_NE(stream.events[1].data.find("\"number\":201"), std::string::npos);
}

}  // namespace
}  // namespace zelvora
