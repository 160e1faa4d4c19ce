// The broker link's state machine with no broker: a transport that notes what it is asked and
// answers as each case says, a real outbox queue in a scratch folder, and a clock that moves only
// when the test moves it. When it tries again, what it sends and in what order, what an
// acknowledgement removes, what a damaged message does, how the close ends, and what the
// status says meanwhile.
#include "broker_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../core/temp_folder.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using TimePoint = BrokerLink::TimePoint;

class FakeTransport final : public BrokerTransport {
 public:
  std::string Open() override {
    ++opened;
    if (!openFails.empty()) return openFails;
    open = true;
    return {};
  }
  bool Reached() const override { return reached; }
  std::optional<int> Publish(const std::string& topic, const std::string& payload,
                             std::string& error) override {
    if (!open || publishFails) {
      error = "the connection is lost";
      return std::nullopt;
    }
    sent.push_back(topic + " " + payload);
    mids.push_back(nextMid);
    return nextMid++;
  }
  void Close(bool politely) override {
    closes.push_back(politely ? "polite" : "abrupt");
    open = false;
  }

  // As the test sets it.
  std::string openFails;  // "": an attempt begins
  bool reached = false;
  bool publishFails = false;
  // What it was asked.
  int opened = 0;
  bool open = false;
  std::vector<std::string> sent;  // "topic payload"
  std::vector<int> mids;          // of each sent, in order
  std::vector<std::string> closes;
  int nextMid = 1;
};

class BrokerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // An empty outbox and a transport that has done nothing, at time 0: one case of a table.
  void Fresh() {
    link_.reset();
    std::filesystem::remove_all(dir_ / "outbox");
    OutboxQueueOptions q;
    q.directory = dir_ / "outbox";
    queue_ = std::make_unique<OutboxQueue>(q);
    transport_ = FakeTransport{};
    now_ = TimePoint{};
    changes_ = 0;
  }

  // The link, started at time 0 of the test's clock.
  BrokerLink& Link(std::chrono::milliseconds answerTimeout = 5000ms) {
    BrokerLinkOptions o;
    o.address.host = "192.0.2.7";
    o.address.port = 1883;
    o.url = "mqtt://192.0.2.7";
    o.course = "lane2";
    o.answerTimeout = answerTimeout;
    o.retryFirst = 100ms;
    o.retryLongest = 2000ms;
    link_ = std::make_unique<BrokerLink>(o, *queue_, transport_, [this] { ++changes_; });
    return *link_;
  }

  // Ticks as the publisher's thread does, each after the wait the link asks for, until `until`.
  void RunUntil(TimePoint until, const std::function<void()>& afterTick = {}) {
    while (now_ <= until) {
      link_->Tick(now_);
      if (afterTick) afterTick();
      now_ += std::max<std::chrono::milliseconds>(link_->NextTick(now_), 1ms);
    }
  }

  // A connection the broker accepts.
  void Connect() {
    link_->Tick(now_);
    ASSERT_TRUE(transport_.open);
    link_->Connected();
    link_->Tick(now_);
  }

  void Add(int n) { queue_->Add({"zelvora/lane2/run/s/" + std::to_string(n), Json(n)}); }
  static std::string Json(int n) { return "{\"number\":" + std::to_string(n) + "}"; }
  static std::string Run(int n) {
    return "zelvora/lane2/run/s/" + std::to_string(n) + " " + Json(n);
  }
  static std::vector<std::string> Runs(std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(Run(n));
    return out;
  }
  // The run messages sent from `from` on, in order.
  std::vector<std::string> RunsSent(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < transport_.sent.size(); ++i) {
      if (transport_.sent[i].starts_with("zelvora/lane2/run/")) out.push_back(transport_.sent[i]);
    }
    return out;
  }
  // The id the transport gave the message sent as `what` (the last time it was sent).
  int MidOf(const std::string& what) const {
    for (std::size_t i = transport_.sent.size(); i-- > 0;) {
      if (transport_.sent[i] == what) return transport_.mids[i];
    }
    ADD_FAILURE() << what << " was never sent";
    return -1;
  }

  TempFolder dir_;
  std::unique_ptr<OutboxQueue> queue_;
  FakeTransport transport_;
  std::unique_ptr<BrokerLink> link_;
  TimePoint now_{};
  int changes_ = 0;
};

// Failed attempts are tried again after 100 ms, doubled each time up to 2 s, however the
// attempt fails; each failure is told with its reason, and the runs wait.
TEST_F(BrokerLinkTest, FailedAttemptsAreTriedAgainAfterAGrowingPause) {
  enum class Ending { CannotBegin, Refused, Silent, SilentAfterTheConnection };
  struct Case {
    Ending ending;
    std::vector<int> attemptsAtMs;
    std::string status;
  };
  const Case cases[] = {
      // 100, 200, 400, 800, 1600, then 2000 each time.
      {Ending::CannotBegin,
       {0, 100, 300, 700, 1500, 3100, 5100, 7100},
       "Broker mqtt://192.0.2.7, course lane2: away (cannot connect to 192.0.2.7:1883: "
       "Connection refused), 2 messages waiting"},
      {Ending::Refused,
       {0, 100, 300, 700, 1500, 3100, 5100, 7100},
       "Broker mqtt://192.0.2.7, course lane2: away (the broker refused the connection: "
       "not authorised), 2 messages waiting"},
      // Each attempt is given up at its first look past 1 s (every 100 ms while it is open).
      {Ending::Silent,
       {0, 1200, 2500, 4000, 5900, 8600},
       "Broker mqtt://192.0.2.7, course lane2: away (no answer from 192.0.2.7:1883 within "
       "1 s), 2 messages waiting"},
      {Ending::SilentAfterTheConnection,
       {0, 1200, 2500, 4000, 5900, 8600},
       "Broker mqtt://192.0.2.7, course lane2: away (the broker took the connection but did "
       "not answer within 1 s), 2 messages waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    Fresh();
    Add(1);
    Add(2);
    BrokerLink& link = Link(1000ms);
    EXPECT_EQ(link.ShortText(), "MQTT: connecting");
    if (c.ending == Ending::CannotBegin) {
      transport_.openFails = "cannot connect to 192.0.2.7:1883: Connection refused";
    }
    transport_.reached = c.ending == Ending::SilentAfterTheConnection;
    std::vector<int> attempts;
    int seen = 0;
    RunUntil(TimePoint{} + std::chrono::milliseconds(c.attemptsAtMs.back()), [&] {
      if (transport_.opened == seen) return;
      seen = transport_.opened;
      attempts.push_back(static_cast<int>((now_ - TimePoint{}) / 1ms));
      if (c.ending == Ending::Refused) {
        link.Failed(now_, "the broker refused the connection: not authorised");
      }
    });
    EXPECT_EQ(attempts, c.attemptsAtMs);
    EXPECT_TRUE(transport_.sent.empty());
    EXPECT_EQ(link.StatusText(), c.status);
    EXPECT_EQ(link.ShortText(), "MQTT: away, 2 waiting");
  }
}

// Once a connection was made, the next loss is tried again after the first pause.
TEST_F(BrokerLinkTest, AConnectionStartsThePausesAfresh) {
  BrokerLink& link = Link();
  transport_.openFails = "cannot connect to 192.0.2.7:1883: Connection refused";
  RunUntil(TimePoint{} + 3100ms);  // five failures: the pause is now 2 s
  transport_.openFails.clear();
  now_ = TimePoint{} + 5100ms;
  Connect();
  EXPECT_EQ(link.ShortText(), "MQTT: online");
  link.Failed(now_, "the broker closed the connection");
  const int opened = transport_.opened;
  const TimePoint lost = now_;
  RunUntil(lost + 99ms);
  EXPECT_EQ(transport_.opened, opened);
  RunUntil(lost + 100ms);
  EXPECT_EQ(transport_.opened, opened + 1);
}

// Acknowledgements in any order remove exactly the messages they name, from the queue and from
// the disk; one for something else, or a second one, removes nothing.
TEST_F(BrokerLinkTest, AcknowledgementsOutOfOrderRemoveWhatTheyName) {
  for (int n = 1; n <= 5; ++n) Add(n);
  Link();
  Connect();
  ASSERT_EQ(RunsSent(), Runs({1, 2, 3, 4, 5}));
  const int online = MidOf("zelvora/lane2/status online");
  const int third = MidOf(Run(3));
  for (const int mid : {third, MidOf(Run(1)), MidOf(Run(5)), third, online, 999}) {
    link_->Acknowledged(mid);
  }
  EXPECT_EQ(queue_->Waiting(), 2u);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "outbox")) {
    files.push_back(e.path().filename());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"00000000000000000002.msg", "00000000000000000004.msg"}));
  EXPECT_EQ(link_->ShortText(), "MQTT: sending 2");
  // Nothing taken goes again on the same connection.
  link_->Tick(now_);
  EXPECT_EQ(RunsSent(), Runs({1, 2, 3, 4, 5}));
}

// At most 20 messages are in flight; the rest go as the broker takes them. A connection lost
// with messages in flight sends every one not taken again after the reconnection, in order,
// after "online" and the course's state, and nothing taken goes twice.
TEST_F(BrokerLinkTest, MessagesInFlightWhenTheConnectionIsLostGoAgainInOrder) {
  for (int n = 1; n <= 25; ++n) Add(n);
  Link();
  link_->SetCourseState("ARMED");
  Connect();
  ASSERT_EQ(transport_.sent.size(), 22u);
  EXPECT_EQ(transport_.sent[0], "zelvora/lane2/status online");
  EXPECT_EQ(transport_.sent[1], "zelvora/lane2/state ARMED");
  for (const int n : {2, 1, 4}) link_->Acknowledged(MidOf(Run(n)));
  link_->Tick(now_);
  ASSERT_EQ(RunsSent().size(), 23u);  // three more, up to 23

  link_->Failed(now_, "the broker closed the connection");
  EXPECT_EQ(transport_.closes, std::vector<std::string>{"abrupt"});
  EXPECT_EQ(link_->StatusText(),
            "Broker mqtt://192.0.2.7, course lane2: away (the broker closed the connection), "
            "22 messages waiting");
  // A late acknowledgement of the old connection removes nothing.
  link_->Acknowledged(MidOf(Run(3)));
  EXPECT_EQ(queue_->Waiting(), 22u);

  const std::size_t before = transport_.sent.size();
  now_ += 100ms;
  Connect();
  ASSERT_GE(transport_.sent.size(), before + 2);
  EXPECT_EQ(transport_.sent[before], "zelvora/lane2/status online");
  EXPECT_EQ(transport_.sent[before + 1], "zelvora/lane2/state ARMED");
  std::vector<std::string> expected = Runs({3});
  for (int n = 5; n <= 23; ++n) expected.push_back(Run(n));
  EXPECT_EQ(RunsSent(before), expected);  // 20 in flight again
  // Taken one by one, the rest follow in order.
  for (std::size_t taken = 0; queue_->Waiting() > 0; ++taken) {
    ASSERT_LT(taken, RunsSent(before).size());
    link_->Acknowledged(MidOf(RunsSent(before)[taken]));
    link_->Tick(now_);
  }
  expected.push_back(Run(24));
  expected.push_back(Run(25));
  EXPECT_EQ(RunsSent(before), expected);
  EXPECT_EQ(link_->ShortText(), "MQTT: online");
  // A state changed once is sent once.
  link_->SetCourseState("MEASURING");
  link_->Tick(now_);
  link_->Tick(now_);
  EXPECT_EQ(transport_.sent.back(), "zelvora/lane2/state MEASURING");
  EXPECT_EQ(
      std::count(transport_.sent.begin(), transport_.sent.end(), "zelvora/lane2/state MEASURING"),
      1);
}

// A message found damaged, or replaced by something planted, when its turn comes is set aside
// and skipped; the status names it and the runs around it go in order.
TEST_F(BrokerLinkTest, ADamagedOrPlantedMessageIsSetAsideAndTheOthersGo) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> spoil;
  };
  const Case cases[] = {
      {"bytes changed",
       [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(-3, std::ios::end);
         f.put('#');
       }},
      {"a link to a good message",
       [this](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink(dir_ / "outbox/00000000000000000001.msg", path);
       }},
      {"a folder",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    for (int n = 1; n <= 3; ++n) Add(n);
    c.spoil(dir_ / "outbox/00000000000000000002.msg");
    Link();
    Connect();
    EXPECT_EQ(RunsSent(), Runs({1, 3}));
    EXPECT_GE(changes_, 2);  // online, and the message set aside
    EXPECT_EQ(link_->StatusText(),
              "Broker mqtt://192.0.2.7, course lane2: online, 2 messages waiting. 1 damaged "
              "message set aside in " +
                  dir_ / "outbox" + ": 00000000000000000002.msg.bad");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "outbox/00000000000000000002.msg.bad") ||
                std::filesystem::is_symlink(dir_ / "outbox/00000000000000000002.msg.bad"));
    link_->Acknowledged(MidOf(Run(1)));
    link_->Acknowledged(MidOf(Run(3)));
    EXPECT_EQ(link_->ShortText(), "MQTT: online");
  }
}

// A message the connection will not take ends it: tried again after the pause, from that
// message on.
TEST_F(BrokerLinkTest, AMessageTheConnectionRefusesEndsItAndGoesAgain) {
  for (int n = 1; n <= 3; ++n) Add(n);
  Link();
  link_->Tick(now_);
  link_->Connected();
  transport_.publishFails = true;
  link_->Tick(now_);
  EXPECT_EQ(link_->StatusText(),
            "Broker mqtt://192.0.2.7, course lane2: away (publishing failed: the connection is "
            "lost), 3 messages waiting");
  transport_.publishFails = false;
  const int opened = transport_.opened;
  link_->Tick(now_ + 99ms);
  EXPECT_EQ(transport_.opened, opened);
  now_ += 100ms;
  Connect();
  EXPECT_EQ(RunsSent(), Runs({1, 2, 3}));
}

// The close: an attempt under way ends at once; a connected broker is told "offline" and has
// half a second to take it before the connection ends politely; what was not taken stays in the
// outbox for the next start.
TEST_F(BrokerLinkTest, TheCloseEndsAnAttemptAtOnceAndSaysOfflineToABroker) {
  enum class At { NothingOpen, MidAttempt, ConnectedTakesOffline, ConnectedSilent };
  struct Case {
    At at;
    bool offline;  // said
    std::vector<std::string> closes;
    std::chrono::milliseconds closingFor;
  };
  const Case cases[] = {
      {At::NothingOpen, false, {}, 0ms},
      {At::MidAttempt, false, {"abrupt"}, 0ms},
      {At::ConnectedTakesOffline, true, {"polite"}, 30ms},
      {At::ConnectedSilent, true, {"polite"}, 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    Fresh();
    for (int n = 1; n <= 2; ++n) Add(n);
    BrokerLink& link = Link(10min);
    if (c.at == At::NothingOpen) transport_.openFails = "cannot connect";
    link.Tick(now_);
    if (c.at == At::ConnectedTakesOffline || c.at == At::ConnectedSilent) {
      link.Connected();
      link.Tick(now_);
      link.Acknowledged(MidOf(Run(1)));
    }
    link.BeginClose(now_);
    const TimePoint begun = now_;
    while (link.Closing(now_)) {
      now_ += 10ms;
      if (c.at == At::ConnectedTakesOffline && now_ - begun == 30ms) {
        link.Acknowledged(MidOf("zelvora/lane2/status offline"));
      }
    }
    link.EndClose();
    EXPECT_EQ(now_ - begun, c.closingFor);
    EXPECT_EQ(transport_.closes, c.closes);
    EXPECT_EQ(!transport_.sent.empty() && transport_.sent.back() == "zelvora/lane2/status offline",
              c.offline);
    EXPECT_FALSE(transport_.open);
    link_.reset();
    // The next start sends what was not taken.
    OutboxQueueOptions q;
    q.directory = dir_ / "outbox";
    OutboxQueue again(q);
    const std::size_t left = c.offline ? 1u : 2u;
    EXPECT_EQ(again.Waiting(), left);
  }
}

}  // namespace
}  // namespace zelvora
