// The publisher against a real mosquitto on a loopback port: the exact JSON on the exact
// topics, the republished run after a penalty, and nothing lost or reordered while the broker
// is away, be it during runs or across a close of the program.
#include "mqtt_publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../core/temp_folder.h"
#include "outbox.h"
#include "run_export.h"
#include "standings.h"
#include "test_broker.h"

namespace zelvora {
namespace {

using testing::Listener;
using testing::TempFolder;
using testing::TestBroker;
using testing::WaitFor;

constexpr char kSession[] = "20261216T131730.123Z";

class PublisherTest : public ::testing::Test {
 protected:
  std::unique_ptr<MqttPublisher> MakePublisher(const std::string& url,
                                               BrokerSettings settings = {}) {
    MqttPublisherOptions o;
    settings.url = url;
    settings.course = "lane2";
    o.settings = settings;
    o.outboxDirectory = dir_ / "outbox";
    o.session = kSession;
    o.answerTimeout = std::chrono::milliseconds(1500);
    return std::make_unique<MqttPublisher>(o);
  }

  TMeasurement Run(int number) {
    TMeasurement m(number, 1500 + 10 * number, EncodeDateTime(2026, 12, 16, 14, 5, number));
    m.SetDistance(30);
    m.SetName(number % 2 ? "Smith; John" : "Doe \"JD\" Jane");
    return m;
  }

  // The topic of the run recorded `number`-th from 0: topics number the runs from 1.
  std::string Topic(int number) const {
    return std::string("zelvora/lane2/run/") + kSession + "/" + std::to_string(number + 1);
  }

  // Run numbers as first heard, each once.
  static std::vector<int> FirstHeard(const Listener& l) {
    std::vector<int> numbers;
    const std::string prefix = std::string("zelvora/lane2/run/") + kSession + "/";
    for (const auto& m : l.Heard()) {
      if (!m.topic.starts_with(prefix)) continue;
      const int n = std::stoi(m.topic.substr(prefix.size()));
      if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    return numbers;
  }

  TempFolder dir_;
  LocaleSeparators seps_;
};

// Standings made by hand: per class, its competitors in the order of the overall table.
using ClassRows = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::shared_ptr<const Standings> MakeStandings(const ClassRows& classes) {
  auto s = std::make_shared<Standings>();
  std::int64_t id = 0;
  for (const auto& [group, labels] : classes) {
    s->groups.push_back(group);
    StandingTable t;
    t.kind = StandingKind::Overall;
    t.group = group;
    t.title = (group.empty() ? "All" : group) + " \xc2\xb7 Overall";
    t.columns = {"Speed"};
    t.totalColumn = "Points";
    for (const std::string& label : labels) {
      StandingRow row;
      row.place = static_cast<int>(t.rows.size()) + 1;
      row.competitorId = ++id;
      row.label = label;
      row.group = group;
      row.total = 100.0 - row.place;
      row.totalText = std::to_string(100 - row.place) + ".000";
      row.cells = {row.totalText};
      t.rows.push_back(row);
    }
    s->tables.push_back(t);
  }
  return s;
}

TEST(StandingsTopicTest, AClassBecomesOneTopicLevelABrokerTakes) {
  const struct {
    const char* group;
    std::string level;
  } cases[] = {
      {"Open", "Open"},
      {"", "all"},
      {"Women/Open", "Women_Open"},
      {"a+b#c", "a_b_c"},
      {"J\xc3\xbcrgen's", "J\xc3\xbcrgen's"},
      {"tab\there", "tab_here"},
      {"del\x7f", "del_"},
      {"c1 \xc2\x85", "c1 _"},          // a C1 control character
      {"bad \xff\xfe", "bad __"},       // not UTF-8
      {"cut \xc3", "cut _"},            // a character cut short
      {"long \xc0\xaf", "long __"},     // an overlong "/"
      {"non \xef\xbf\xbf", "non _"},    // U+FFFF
      {"sur \xed\xa0\x80", "sur ___"},  // a surrogate: not UTF-8
      {"\xf0\x9f\x8f\x86 cup", "\xf0\x9f\x8f\x86 cup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(StandingsTopicLevel(c.group), c.level);
  }
  // Bounded, and never a character cut in two.
  EXPECT_EQ(StandingsTopicLevel(std::string(300, 'a')), std::string(200, 'a'));
  const std::string level = StandingsTopicLevel("a" + std::string(150, '\xc3') + "\xbc");
  EXPECT_LE(level.size(), 200u);
}

TEST_F(PublisherTest, EachClassHasARetainedStandingsTopicSentWhenItChangedAndClearedWhenGone) {
  TestBroker broker(dir_.Path());
  Listener live(broker.Url(), "zelvora/lane2/#");
  ASSERT_TRUE(WaitFor([&] { return live.Following(); })) << live.Status();
  auto pub = MakePublisher(broker.Url());
  const std::string open = "zelvora/lane2/standings/Open";
  const std::string all = "zelvora/lane2/standings/all";
  const std::string women = "zelvora/lane2/standings/Wo_men";
  const auto first = MakeStandings(
      {{"Open", {"1 Ann <b>", "2 Bo \"B\""}}, {"", {"3 Cy"}}, {"Wo/men", {"4 Di", "5 Ed"}}});
  pub->StandingsChanged(first);
  ASSERT_TRUE(WaitFor([&] {
    return live.On(open).size() == 1 && live.On(all).size() == 1 && live.On(women).size() == 1;
  }));
  EXPECT_EQ(live.On(open)[0], StandingsJson(*first, "Open"));
  EXPECT_EQ(live.On(all)[0], StandingsJson(*first, ""));
  EXPECT_EQ(live.On(women)[0], StandingsJson(*first, "Wo/men"));
  EXPECT_NE(live.On(open)[0].find("2 Bo \\\"B\\\""), std::string::npos) << live.On(open)[0];
  EXPECT_EQ(live.On(open)[0].find("Wo/men"), std::string::npos) << "one class per topic";

  // Bo moves up in Open, "" stays as it was, "Wo/men" is gone.
  const auto second = MakeStandings({{"Open", {"2 Bo \"B\"", "1 Ann <b>"}}, {"", {"3 Cy"}}});
  pub->StandingsChanged(second);
  ASSERT_TRUE(WaitFor([&] { return live.On(open).size() == 2 && live.On(women).size() == 2; }));
  EXPECT_EQ(live.On(open)[1], StandingsJson(*second, "Open"));
  EXPECT_EQ(live.On(women)[1], "") << "an empty retained message clears the topic";
  // Heard after all of the above: the unchanged class was not sent again.
  pub->NextUpChanged({"marker", ""});
  ASSERT_TRUE(WaitFor([&] { return !live.On("zelvora/lane2/next").empty(); }));
  EXPECT_EQ(live.On(all).size(), 1u);

  // A screen that subscribes now hears the latest of each class, retained.
  {
    Listener late(broker.Url(), "zelvora/lane2/standings/#");
    ASSERT_TRUE(WaitFor([&] { return late.On(open).size() == 1 && late.On(all).size() == 1; }));
    EXPECT_EQ(late.On(open)[0], StandingsJson(*second, "Open"));
    for (const auto& m : late.Heard()) EXPECT_TRUE(m.retained) << m.topic;
    EXPECT_TRUE(late.On(women).empty());
  }

  // The event closed: every class's topic is cleared.
  pub->StandingsChanged(nullptr);
  ASSERT_TRUE(WaitFor([&] { return live.On(open).size() == 3 && live.On(all).size() == 2; }));
  EXPECT_EQ(live.On(open)[2], "");
  EXPECT_EQ(live.On(all)[1], "");
  ASSERT_TRUE(WaitFor([&] { return pub->Waiting() == 0; }));
  Listener after(broker.Url(), "zelvora/lane2/#");
  ASSERT_TRUE(WaitFor([&] { return !after.On("zelvora/lane2/next").empty(); }));
  for (const auto& m : after.Heard()) EXPECT_FALSE(m.topic.starts_with("zelvora/lane2/standings"));
}

TEST_F(PublisherTest, AClassTooLargeForOneMessageSendsItsOverallAndDisciplineTables) {
  TestBroker broker(dir_.Path());
  Listener live(broker.Url(), "zelvora/lane2/standings/#");
  ASSERT_TRUE(WaitFor([&] { return live.Following(); })) << live.Status();
  auto pub = MakePublisher(broker.Url());
  std::vector<std::string> labels;
  labels.reserve(200);
  for (int i = 0; i < 200; ++i)
    labels.push_back(std::to_string(i) + " Competitor " + std::string(40, 'x'));
  auto big = std::const_pointer_cast<Standings>(MakeStandings({{"Open", labels}}));
  // Thirty round tables of two hundred rows: far more than a message may hold.
  for (int round = 1; round <= 30; ++round) {
    StandingTable t = big->tables.front();
    t.kind = StandingKind::Round;
    t.roundId = round;
    t.title = "Open \xc2\xb7 Speed \xc2\xb7 Round " + std::to_string(round);
    big->tables.push_back(t);
  }
  ASSERT_GT(StandingsJson(*big, "Open").size(), Outbox::kMaxPayloadBytes);
  pub->StandingsChanged(big);
  ASSERT_TRUE(WaitFor([&] { return live.On("zelvora/lane2/standings/Open").size() == 1; }));
  Standings overall;
  overall.groups = big->groups;
  overall.tables = {big->tables.front()};
  EXPECT_EQ(live.On("zelvora/lane2/standings/Open")[0], StandingsJson(overall, "Open"));
  EXPECT_EQ(pub->StoreError(), "");
}

TEST_F(PublisherTest, RunsGoOutAsTheirJsonRetainedAndAPenaltyRepublishes) {
  TestBroker broker(dir_.Path());
  Listener live(broker.Url(), "zelvora/lane2/#");
  ASSERT_TRUE(WaitFor([&] { return live.Following(); })) << live.Status();
  auto pub = MakePublisher(broker.Url());
  pub->StateChanged(msArmed);
  TMeasurement first = Run(0);
  TMeasurement second = Run(1);
  second.SetMissed();
  pub->Publish(first, "16/12/2026 14:05:00;Doe...,KMH");
  pub->Publish(second, "16/12/2026 14:05:01;Smith...,MPH");
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(1)).size() == 1; }));
  EXPECT_EQ(live.On(Topic(0)), std::vector<std::string>{RunJson(first, seps_)});
  EXPECT_EQ(live.On(Topic(1)), std::vector<std::string>{RunJson(second, seps_)});
  const std::string secondJson = RunJson(second, seps_);
  const std::string lastOfSecond =
      secondJson.substr(0, secondJson.size() - 1) + ",\"unit\":\"mph\"}";
  ASSERT_TRUE(WaitFor([&] { return !live.On("zelvora/lane2/last").empty(); }));
  EXPECT_EQ(live.On("zelvora/lane2/last").back(), lastOfSecond);
  ASSERT_TRUE(WaitFor([&] { return !live.On("zelvora/lane2/state").empty(); }));
  EXPECT_EQ(live.On("zelvora/lane2/state").back(), "ARMED");
  EXPECT_EQ(live.On("zelvora/lane2/status"), std::vector<std::string>{"online"});

  // A penalty on the first run: the same topic again, with the run as it now stands; "last"
  // still names the second run.
  first.AddPenalty(5000);
  pub->PenaltyChanged(first);
  first.SetRemark("gate brushed");
  pub->RemarkChanged(first);
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(0)).size() == 3; }));
  EXPECT_EQ(live.On(Topic(0))[2], RunJson(first, seps_));
  EXPECT_NE(live.On(Topic(0))[2].find("\"penaltyMs\":5000"), std::string::npos);
  // A correction (here: voided) is published again the same way.
  first.SetVoid(true);
  pub->RunCorrected(first, "16/12/2026 14:05:00;Doe...;VOID,KMH");
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(0)).size() == 4; }));
  EXPECT_EQ(live.On(Topic(0))[3], RunJson(first, seps_));
  EXPECT_NE(live.On(Topic(0))[3].find("\"void\":true"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return pub->Waiting() == 0; }));
  EXPECT_EQ(live.On("zelvora/lane2/last").back(), lastOfSecond);

  // Everything is retained: a subscriber that comes later hears the runs as they stand.
  Listener late(broker.Url(), "zelvora/lane2/#");
  ASSERT_TRUE(
      WaitFor([&] { return late.On(Topic(0)).size() == 1 && late.On(Topic(1)).size() == 1; }));
  EXPECT_EQ(late.On(Topic(0))[0], RunJson(first, seps_));
  for (const auto& m : late.Heard()) EXPECT_TRUE(m.retained) << m.topic;
  EXPECT_TRUE(WaitFor(
      [&] { return late.On("zelvora/lane2/status") == std::vector<std::string>{"online"}; }));

  // A clean close says so.
  pub.reset();
  EXPECT_TRUE(WaitFor([&] { return live.On("zelvora/lane2/status").back() == "offline"; }));
  // Taken by the broker: nothing is left on disk.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "outbox"));
}

// A run's clip is written after the run was sent: its topic takes the run again with the
// clip's name, as after a correction, and nothing else is sent.
TEST_F(PublisherTest, AClipWrittenAfterTheRunRepublishesTheRunNamingIt) {
  TestBroker broker(dir_.Path());
  Listener live(broker.Url(), "zelvora/lane2/#");
  ASSERT_TRUE(WaitFor([&] { return live.Following(); })) << live.Status();
  auto pub = MakePublisher(broker.Url());
  TMeasurement first = Run(0);
  TMeasurement second = Run(1);
  pub->Publish(first, "16/12/2026 14:05:00;Doe...,KMH");
  pub->Publish(second, "16/12/2026 14:05:01;Smith...,SEC");
  const std::string last = "zelvora/lane2/last";
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(1)).size() == 1 && live.On(last).size() == 2; }));
  const std::string plain = live.On(Topic(0))[0];

  // An earlier run's clip: its own topic only, "last" still names the second run.
  first.SetClip("16_12_2026_14_04_00_1.mkv");
  pub->ClipReady(first);
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(0)).size() == 2; }));
  EXPECT_EQ(live.On(Topic(0))[1],
            plain.substr(0, plain.size() - 1) + ",\"clip\":\"16_12_2026_14_04_00_1.mkv\"}");
  // The newest run's: "last" holds it as it stands, in the unit it was shown in.
  second.SetClip("16_12_2026_14_04_00_2.mkv");
  pub->ClipReady(second);
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(1)).size() == 2 && live.On(last).size() == 3; }));
  EXPECT_EQ(live.On(Topic(1))[1], RunJson(second, seps_));
  EXPECT_EQ(live.On(last)[2], LastRunJson(RunJson(second, seps_), "sec"));

  // Heard after all of the above: no other message came of the clips.
  pub->NextUpChanged({"marker", ""});
  ASSERT_TRUE(WaitFor([&] { return !live.On("zelvora/lane2/next").empty(); }));
  EXPECT_EQ(live.Heard().size(), 1u /* status */ + 2 + 2 + 3 + 1) << live.Status();
  // A subscriber that comes later hears the runs with their clips, retained.
  Listener late(broker.Url(), "zelvora/lane2/run/#");
  ASSERT_TRUE(
      WaitFor([&] { return late.On(Topic(0)).size() == 1 && late.On(Topic(1)).size() == 1; }));
  EXPECT_EQ(late.On(Topic(0))[0], RunJson(first, seps_));
  EXPECT_EQ(late.On(Topic(1))[0], RunJson(second, seps_));
}

TEST_F(PublisherTest, WhoIsNextAndOnDeckIsRetainedAsItLastChanged) {
  TestBroker broker(dir_.Path());
  auto pub = MakePublisher(broker.Url());
  pub->NextUpChanged({"12 Doe \"JD\" Jane", "7 J\xc3\xbcrgen"});
  pub->NextUpChanged({"7 J\xc3\xbcrgen", ""});
  ASSERT_TRUE(WaitFor([&] { return pub->Waiting() == 0; }));
  // A screen that subscribes later hears the latest only.
  Listener late(broker.Url(), "zelvora/lane2/next");
  ASSERT_TRUE(WaitFor([&] { return !late.On("zelvora/lane2/next").empty(); }));
  EXPECT_EQ(late.On("zelvora/lane2/next"),
            std::vector<std::string>{"{\"next\":\"7 J\xc3\xbcrgen\",\"onDeck\":\"\"}"});
  EXPECT_TRUE(late.Heard().front().retained);
  pub->NextUpChanged({});
  ASSERT_TRUE(WaitFor([&] { return late.On("zelvora/lane2/next").size() == 2; }));
  EXPECT_EQ(late.On("zelvora/lane2/next").back(), "{\"next\":\"\",\"onDeck\":\"\"}");
}

TEST_F(PublisherTest, BrokerAwayDuringRunsEveryRunArrivesInOrder) {
  TestBroker broker(dir_.Path());
  Listener live(broker.Url(), "zelvora/lane2/run/#");
  ASSERT_TRUE(WaitFor([&] { return live.Following(); }));
  auto pub = MakePublisher(broker.Url());
  int number = 0;
  for (; number < 3; ++number) pub->Publish(Run(number), ",SEC");
  ASSERT_TRUE(WaitFor([&] { return FirstHeard(live).size() == 3; }));

  broker.Stop();
  ASSERT_TRUE(WaitFor([&] { return pub->StatusText().find("away") != std::string::npos; }))
      << pub->StatusText();
  for (; number < 9; ++number) pub->Publish(Run(number), ",SEC");
  EXPECT_EQ(pub->ShortText(), "MQTT: away, 12 waiting");
  EXPECT_NE(pub->StatusText().find("12 messages waiting"), std::string::npos) << pub->StatusText();

  broker.Start();
  ASSERT_TRUE(WaitFor([&] { return FirstHeard(live).size() == 9; })) << live.Status();
  EXPECT_EQ(FirstHeard(live), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int n = 0; n < 9; ++n) EXPECT_EQ(live.On(Topic(n)).back(), RunJson(Run(n), seps_));
  ASSERT_TRUE(WaitFor([&] { return pub->Waiting() == 0; }));
  EXPECT_EQ(pub->ShortText(), "MQTT: online");
}

TEST_F(PublisherTest, RunsQueuedAtACloseWhileAwayGoAfterTheNextStart) {
  {
    // A port held but not listening refuses, and no other test's broker can take it.
    testing::RefusingPort away;
    auto pub = MakePublisher("mqtt://127.0.0.1:" + std::to_string(away.Port()));
    for (int n = 0; n < 4; ++n) pub->Publish(Run(n), ",KMH");
    EXPECT_EQ(pub->Waiting(), 8u);
    ASSERT_TRUE(WaitFor([&] {
      return pub->StatusText().find("Connection refused") != std::string::npos;
    })) << pub->StatusText();
  }
  TestBroker broker(dir_.Path());
  Listener live(broker.Url(), "zelvora/lane2/run/#");
  ASSERT_TRUE(WaitFor([&] { return live.Following(); }));
  auto pub = MakePublisher(broker.Url());
  pub->Publish(Run(4), ",KMH");
  ASSERT_TRUE(WaitFor([&] { return FirstHeard(live).size() == 5; }));
  EXPECT_EQ(FirstHeard(live), (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(WaitFor([&] { return pub->Waiting() == 0; }));
}

// Bad brokers: each is told in the status line, the runs wait, and once a real broker takes
// the port every run arrives in order.
TEST_F(PublisherTest, MisbehavingBrokersAreToldAndNoRunIsLost) {
  struct Case {
    testing::FakeBroker::Mode mode;
    const char* told;
  };
  const Case cases[] = {
      {testing::FakeBroker::Mode::Silent,
       "away (the broker took the connection but did not answer within 1.5 s)"},
      {testing::FakeBroker::Mode::DropMidPublish, "away (the broker closed the connection)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    std::filesystem::remove_all(dir_ / "outbox");
    auto fake = std::make_unique<testing::FakeBroker>(c.mode);
    const int port = fake->Port();
    auto pub = MakePublisher(fake->Url());
    pub->StateChanged(msArmed);
    for (int n = 0; n < 5; ++n) pub->Publish(Run(n), ",KMH");
    ASSERT_TRUE(WaitFor([&] { return pub->StatusText().find(c.told) != std::string::npos; }))
        << pub->StatusText();
    if (c.mode == testing::FakeBroker::Mode::DropMidPublish) {
      EXPECT_GE(fake->Dropped(), 1);
    }
    // It tries again, and meanwhile runs go on being taken.
    ASSERT_TRUE(WaitFor([&] { return fake->Connections() >= 2; }));
    for (int n = 5; n < 8; ++n) pub->Publish(Run(n), ",KMH");
    EXPECT_EQ(pub->Waiting(), 16u);

    fake->Close();
    TestBroker broker(dir_.Path(), port);
    Listener live(broker.Url(), "zelvora/lane2/run/#");
    ASSERT_TRUE(WaitFor([&] { return FirstHeard(live).size() == 8; })) << pub->StatusText();
    EXPECT_EQ(FirstHeard(live), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(WaitFor([&] { return pub->Waiting() == 0; }));
    EXPECT_EQ(pub->ShortText(), "MQTT: online");
  }
}

TEST_F(PublisherTest, SettingsThatCannotWorkPublishNothingAndSayWhy) {
  dir_.Write("password", "s3cret\n");
  ASSERT_EQ(chmod((dir_ / "password").c_str(), 0644), 0);
  dir_.Write("empty.pem", "");
  struct Case {
    const char* url;
    const char* course;
    bool password;
    const char* caFile;
    std::string told;
  };
  const Case cases[] = {
      {"mqtt//127.0.0.1", "lane2", false, "",
       "The broker URL \"mqtt//127.0.0.1\" does not begin with mqtt:// or mqtts://"},
      {"mqtt://127.0.0.1", "lane/2", false, "", "The course name \"lane/2\" holds a character"},
      {"mqtt://127.0.0.1", "lane2", true, "",
       "is readable by group or others; make it readable by its owner alone"},
      {"mqtts://127.0.0.1", "lane2", false, "missing.pem",
       "The certificate authority file " + dir_ / "missing.pem" +
           " (CaFile) cannot be opened: No such file or directory"},
      {"mqtts://127.0.0.1", "lane2", false, "empty.pem",
       "The certificate authority file " + dir_ / "empty.pem" +
           " (CaFile) holds no certificate in PEM form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    MqttPublisherOptions o;
    o.settings.url = c.url;
    o.settings.course = c.course;
    if (c.password) o.settings.passwordFile = dir_ / "password";
    if (*c.caFile) o.settings.caFile = dir_ / c.caFile;
    o.outboxDirectory = dir_ / "outbox";
    MqttPublisher pub(o);
    pub.Publish(Run(0), ",KMH");
    EXPECT_NE(pub.SettingsError().find(c.told), std::string::npos) << pub.SettingsError();
    EXPECT_EQ(pub.StatusText(), "Broker: nothing is published. " + pub.SettingsError() + ".");
    EXPECT_EQ(pub.ShortText(), "MQTT: off");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "outbox"));
  }
}

// mqtts: a broker with a certificate of its own authority takes the runs; one that takes the
// connection and never answers the handshake is told, and the runs wait.
TEST_F(PublisherTest, TlsBrokerTakesTheRunsAndASilentOneIsTold) {
  const std::string cert = dir_ / "cert.pem";
  const std::string key = dir_ / "key.pem";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A broker started as root reads them as its own user.
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  TestBroker broker(dir_.Path(), 0, true,
                    "allow_anonymous true\ncertfile " + cert + "\nkeyfile " + key + "\n");
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.Port());
  BrokerSettings tls;
  tls.caFile = cert;
  Listener live(url, "zelvora/lane2/run/#", tls);
  ASSERT_TRUE(WaitFor([&] { return live.Following(); })) << live.Status();
  auto pub = MakePublisher(url, tls);
  pub->Publish(Run(0), ",KMH");
  ASSERT_TRUE(WaitFor([&] { return live.On(Topic(0)).size() == 1; })) << pub->StatusText();
  EXPECT_EQ(live.On(Topic(0))[0], RunJson(Run(0), seps_));
  pub.reset();

  testing::FakeBroker silent(testing::FakeBroker::Mode::Silent);
  auto waiting = MakePublisher("mqtts://127.0.0.1:" + std::to_string(silent.Port()), tls);
  waiting->Publish(Run(1), ",KMH");
  ASSERT_TRUE(WaitFor([&] { return waiting->StatusText().find("away") != std::string::npos; }))
      << waiting->StatusText();
  EXPECT_EQ(waiting->Waiting(), 2u);
}

// A certificate authority that did not sign the broker's certificate: told as such, with the
// file it was checked against, and the runs wait.
TEST_F(PublisherTest, ABrokerCertificateOfAnotherAuthorityIsToldWithTheFile) {
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1";
  const std::string cert = dir_ / "cert.pem";
  const std::string key = dir_ / "key.pem";
  const std::string other = dir_ / "other.pem";
  ASSERT_EQ(std::system((make + " -keyout " + key + " -out " + cert + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(
      std::system((make + " -keyout " + dir_ / "other-key.pem" + " -out " + other + " 2>/dev/null")
                      .c_str()),
      0);
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  TestBroker broker(dir_.Path(), 0, true,
                    "allow_anonymous true\ncertfile " + cert + "\nkeyfile " + key + "\n");
  BrokerSettings tls;
  tls.caFile = other;
  auto pub = MakePublisher("mqtts://127.0.0.1:" + std::to_string(broker.Port()), tls);
  pub->Publish(Run(0), ",KMH");
  const std::string told =
      "away (the broker's certificate could not be verified against " + other + ")";
  ASSERT_TRUE(WaitFor([&] { return pub->StatusText().find(told) != std::string::npos; }))
      << pub->StatusText();
  EXPECT_EQ(pub->Waiting(), 2u);
}

// Connection attempts dropped on the way (a firewall, a host that is off): each is given up
// after the answer timeout with the reason, and tried again; the runs wait.
TEST_F(PublisherTest, AnAttemptWhosePacketsAreDroppedIsGivenUpWithTheReason) {
  testing::DroppingPort dropping;
  auto pub = MakePublisher(dropping.Url());
  pub->Publish(Run(0), ",KMH");
  const std::string told =
      "away (no answer from 127.0.0.1:" + std::to_string(dropping.Port()) + " within 1.5 s)";
  ASSERT_TRUE(WaitFor([&] { return pub->StatusText().find(told) != std::string::npos; }))
      << pub->StatusText();
  EXPECT_EQ(pub->Waiting(), 2u);
}

// The close does not wait for an attempt in progress: the attempt ends with it, not when its
// time is over (here ten minutes) or when the kernel gives it up.
TEST_F(PublisherTest, TheCloseEndsAnAttemptInProgress) {
  testing::DroppingPort dropping;
  MqttPublisherOptions o;
  o.settings.url = dropping.Url();
  o.settings.course = "lane2";
  o.outboxDirectory = dir_ / "outbox";
  o.session = kSession;
  o.answerTimeout = std::chrono::minutes(10);
  auto pub = std::make_unique<MqttPublisher>(o);
  pub->Publish(Run(0), ",KMH");
  ASSERT_TRUE(WaitFor([&] { return dropping.Trying() == 1; }));
  EXPECT_NE(pub->StatusText().find("connecting"), std::string::npos) << pub->StatusText();
  pub.reset();
  EXPECT_TRUE(WaitFor([&] { return dropping.Trying() == 0; }));
  // What waited is kept for the next start.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "outbox"),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
}  // namespace zelvora
