// The real timing program with a broker: its gate port emulated, a real mosquitto on a
// loopback port. Runs queued while the broker is away outlive a kill of the program; the
// audience monitor follows the course through the broker and shows what the desktop feed
// shows, and an event's standings from their retained topics; settings that cannot work are
// told in a box and the program runs on.
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <set>

#include "broker_follower.h"
#include "feed_line.h"
#include "monitor_shown.h"
#include "monitor_window.h"
#include "mqtt_publisher.h"
#include "small_disk.h"
#include "standings.h"
#include "test_broker.h"
#include "timing_program.h"
using zelvora::testing::Listener;
using zelvora::testing::TestBroker;

namespace {

constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy with other work

using zelvora::test::Shown;

// Each class's overall standing, `leader` first in each.
std::shared_ptr<const zelvora::Standings> OverallOf(const std::vector<std::string>& groups,
                                                    const std::string& leader) {
  auto s = std::make_shared<zelvora::Standings>();
  s->groups = groups;
  for (const std::string& group : groups) {
    zelvora::StandingTable t;
    t.kind = zelvora::StandingKind::Overall;
    t.group = group;
    t.title = group + " \xC2\xB7 Overall";
    t.totalColumn = "Points";
    for (const std::string& label : {leader, std::string("9 Kim Wolf")}) {
      zelvora::StandingRow r;
      r.place = static_cast<int>(t.rows.size()) + 1;
      r.label = label;
      r.totalText = r.place == 1 ? "200.000" : "150.000";
      t.rows.push_back(r);
    }
    s->tables.push_back(t);
  }
  return s;
}

std::vector<std::string> ClassesOf(const QSignalSpy& spy) {
  std::vector<std::string> classes;
  if (spy.isEmpty()) return classes;
  for (const auto& t : spy.last().at(0).value<zelvora::MonitorStandings>()) {
    classes.push_back(t.group);
  }
  return classes;
}

}  // namespace

class MqttAppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    port_ = zelvora::testing::FreePort();
    url_ = QStringLiteral("mqtt://127.0.0.1:%1").arg(port_);
  }

  void cleanup() {
    if (timing_ && timing_->Running()) StopTimingProgram();
    timing_.reset();
  }

  void runsQueuedWhileTheBrokerIsAwayOutliveAKill() {
    WriteSettings("");
    StartTimingProgram();
    const QByteArray first = RunThroughTheGates();
    const QByteArray second = RunThroughTheGates();
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // Each run and "last" wait on disk before the program is killed.
    const QDir outbox(home_->filePath(QStringLiteral("zelvora/broker")));
    QVERIFY(QTest::qWaitFor(
        [&] { return outbox.entryList({QStringLiteral("*.msg")}, QDir::Files).size() == 4; },
        kDeadlineMs));
    QVERIFY(timing_->Kill());

    TestBroker broker(home_->path().toStdString(), port_);
    Listener live(broker.Url(), "zelvora/lane2/#");
    QVERIFY(QTest::qWaitFor([&] { return live.Following(); }, kDeadlineMs));
    StartTimingProgram();
    QVERIFY(QTest::qWaitFor([&] { return RunsHeard(live).size() == 2; }, kDeadlineMs));
    const auto runs = RunsHeard(live);
    QVERIFY2(runs[0].topic.ends_with("/1") && runs[1].topic.ends_with("/2"), runs[1].topic.c_str());
    // The runs of the killed start, under its own session, with the times the feed gave.
    QCOMPARE(runs[0].topic.substr(0, runs[0].topic.size() - 1),
             runs[1].topic.substr(0, runs[1].topic.size() - 1));
    for (const auto& [run, text] : {std::pair{runs[0], first}, std::pair{runs[1], second}}) {
      const auto parsed = zelvora::ParseFeedLine(text.toStdString(), ";");
      QVERIFY(parsed);
      QVERIFY2(run.payload.find("\"kmh\":\"" + parsed->kmh + "\"") != std::string::npos,
               run.payload.c_str());
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
          return outbox.entryList({QStringLiteral("*.msg")}, QDir::Files).isEmpty() &&
                 !live.On("zelvora/lane2/status").empty() &&
                 live.On("zelvora/lane2/status").back() == "online";
        },
        kDeadlineMs));
  }

  // The outbox's disk fills up during the runs: told at once in a box; the program is killed
  // with runs in memory only; with space and the broker back, the next start sends every run of
  // the killed session once, in order, from the outbox and from its journal.
  void aFullOutboxDiskIsToldAndLosesNoRunAcrossAKill() {
    zelvora::testing::SmallDisk disk(
        home_->filePath(QStringLiteral("zelvora/broker")).toStdString());
    if (!disk.Mounted()) QSKIP(("no tmpfs can be mounted here: " + disk.Why()).c_str());
    WriteSettings("");
    StartTimingProgram(QProcess::SeparateChannels);
    std::vector<QByteArray> texts;
    for (int n = 0; n < 3; ++n) texts.push_back(RunThroughTheGates());
    const QDir outbox(home_->filePath(QStringLiteral("zelvora/broker")));
    const auto filed = [&] {
      return outbox.entryList({QStringLiteral("*.msg")}, QDir::Files).size();
    };
    QVERIFY(QTest::qWaitFor([&] { return filed() == 6; }, kDeadlineMs));
    QVERIFY(disk.Fill());
    for (int n = 0; n < 5; ++n) texts.push_back(RunThroughTheGates());
    for (const QByteArray& text : texts) QVERIFY(!text.isEmpty());
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   err_ += timing_->Process().readAllStandardError();
                   return err_.contains("cannot be written: No space left on device");
                 },
                 kDeadlineMs),
             err_.constData());
    QCOMPARE(err_.count("cannot be written: No space left on device"), 1);  // told once
    QVERIFY(err_.contains("box: "));
    QCOMPARE(filed(), 6);
    QVERIFY(timing_->Kill());

    disk.Free();
    TestBroker broker(home_->path().toStdString(), port_);
    Listener live(broker.Url(), "zelvora/lane2/run/#");
    QVERIFY(QTest::qWaitFor([&] { return live.Following(); }, kDeadlineMs));
    StartTimingProgram();
    QVERIFY(
        QTest::qWaitFor([&] { return RunsHeard(live).size() >= 8 && filed() == 0; }, kDeadlineMs));
    const auto runs = RunsHeard(live);
    QCOMPARE(runs.size(), std::size_t{8});  // each once
    const std::string session = runs[0].topic.substr(0, runs[0].topic.rfind('/') + 1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // In order, under the killed start's session, as the desktop feed gave them.
      QCOMPARE(runs[i].topic.substr(0, session.size()), session);
      if (i > 0) {
        QCOMPARE(std::stoi(runs[i].topic.substr(session.size())),
                 std::stoi(runs[i - 1].topic.substr(session.size())) + 1);
      }
      const auto parsed = zelvora::ParseFeedLine(texts[i].toStdString(), ";");
      QVERIFY(parsed);
      QVERIFY2(runs[i].payload.find("\"kmh\":\"" + parsed->kmh + "\"") != std::string::npos,
               runs[i].payload.c_str());
    }
  }

  // Messages of a killed session damaged on disk (cut short, changed, a FIFO in place of one):
  // set aside at the next start, and their runs sent from the session's journal all the same,
  // each run once.
  void damagedMessagesOfAKilledSessionAreSentFromItsJournal() {
    WriteSettings("");
    StartTimingProgram();
    for (int n = 0; n < 4; ++n) QVERIFY(!RunThroughTheGates().isEmpty());
    const QDir outbox(home_->filePath(QStringLiteral("zelvora/broker")));
    QStringList files;
    QVERIFY(QTest::qWaitFor(
        [&] {
          files = outbox.entryList({QStringLiteral("*.msg")}, QDir::Files, QDir::Name);
          return files.size() == 8;
        },
        kDeadlineMs));
    QVERIFY(timing_->Kill());
    // Each run comes before its "last": the first three runs' messages are damaged.
    const auto path = [&](int i) { return QFile::encodeName(outbox.filePath(files[i])); };
    QVERIFY(QFile::resize(outbox.filePath(files[0]), 30));
    {
      QFile changed(outbox.filePath(files[2]));
      QVERIFY(changed.open(QIODevice::ReadWrite));
      QByteArray bytes = changed.readAll();
      bytes[bytes.size() - 3] = bytes[bytes.size() - 3] ^ 1;
      changed.seek(0);
      changed.write(bytes);
    }
    QVERIFY(QFile::remove(outbox.filePath(files[4])));
    QCOMPARE(mkfifo(path(4).constData(), 0600), 0);

    TestBroker broker(home_->path().toStdString(), port_);
    Listener live(broker.Url(), "zelvora/lane2/run/#");
    QVERIFY(QTest::qWaitFor([&] { return live.Following(); }, kDeadlineMs));
    StartTimingProgram();
    QVERIFY(QTest::qWaitFor(
        [&] {
          return RunsHeard(live).size() >= 4 &&
                 outbox.entryList({QStringLiteral("*.msg")}, QDir::Files).isEmpty();
        },
        kDeadlineMs));
    std::set<std::string> topics;
    for (const auto& run : RunsHeard(live)) topics.insert(run.topic);
    QCOMPARE(RunsHeard(live).size(), std::size_t{4});
    QCOMPARE(topics.size(), std::size_t{4});
    QCOMPARE(outbox.entryList({QStringLiteral("*.bad")}, QDir::Files | QDir::System).size(), 3);
  }

  void monitorFollowsTheCourseThroughTheBroker() {
    WriteSettings("");
    TestBroker broker(home_->path().toStdString(), port_);
    zelvora::BrokerSettings settings;
    settings.url = url_.toStdString();
    settings.course = "lane2";
    zelvora::MonitorWindow window([] { return std::string(";"); });
    zelvora::BrokerFollower follower(settings);
    connect(&follower, &zelvora::BrokerFollower::resultArrived, &window,
            &zelvora::MonitorWindow::ShowResult);
    connect(&follower, &zelvora::BrokerFollower::statusChanged, &window,
            &zelvora::MonitorWindow::SetFeedStatus);
    follower.Start();
    window.show();

    QProcess audience;  // the real monitor program on the broker, for company
    audience.setProcessEnvironment(Environment());
    audience.start(QStringLiteral(ZELVORA_MONITOR),
                   {QStringLiteral("--mqtt=") + url_, QStringLiteral("--course=lane2")});
    QVERIFY(audience.waitForStarted());

    StartTimingProgram();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window, "status").endsWith("the timing program is online"),
                             kDeadlineMs);
    const QByteArray first = RunThroughTheGates();
    QTRY_COMPARE_WITH_TIMEOUT(Shown(window, "name"), QStringLiteral("Smith; John"), kDeadlineMs);
    ExpectShown(window, first);

    StopTimingProgram();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window, "status").endsWith("the timing program is offline"),
                             kDeadlineMs);
    QCOMPARE(Shown(window, "name"), QStringLiteral("Smith; John"));  // the last result stays

    QCOMPARE(audience.state(), QProcess::Running);
    audience.terminate();
    QVERIFY(audience.waitForFinished(kDeadlineMs));
  }

  // A monitor on another machine takes each class's standings from its retained topic, loses a
  // class that is gone, and shows results only once the event closed.
  void monitorTakesTheStandingsFromTheBroker() {
    TestBroker broker(home_->path().toStdString(), port_);
    zelvora::MqttPublisherOptions options;
    options.settings.url = url_.toStdString();
    options.settings.course = "lane2";
    options.outboxDirectory = home_->filePath(QStringLiteral("outbox")).toStdString();
    options.session = "20261216T131730.123Z";
    zelvora::MqttPublisher publisher(options);
    publisher.StandingsChanged(OverallOf({"Open", "Women"}, "7 Anna Berg"));

    zelvora::BrokerSettings settings;
    settings.url = url_.toStdString();
    settings.course = "lane2";
    zelvora::MonitorWindow window([] { return std::string(";"); });
    zelvora::BrokerFollower follower(settings);
    QSignalSpy arrived(&follower, &zelvora::BrokerFollower::standingsArrived);
    connect(&follower, &zelvora::BrokerFollower::standingsArrived, &window,
            &zelvora::MonitorWindow::SetStandings);
    follower.Start();
    window.show();
    const std::vector<std::string> both = {"Open", "Women"};
    QTRY_VERIFY_WITH_TIMEOUT(ClassesOf(arrived) == both, kDeadlineMs);
    // No result yet: the standings are all there is to show.
    QVERIFY(window.StandingsShown());
    QCOMPARE(Shown(window, "standingsTitle"), QStringLiteral("Open \u00B7 Overall"));
    QCOMPARE(Shown(window, "standingLabel0"), QStringLiteral("7 Anna Berg"));

    // "Women" is gone and "Open" has a new leader.
    publisher.StandingsChanged(OverallOf({"Open"}, "3 J\xC3\xBCrgen Maier"));
    QTRY_VERIFY_WITH_TIMEOUT(ClassesOf(arrived) == std::vector<std::string>{"Open"}, kDeadlineMs);
    QTRY_COMPARE(Shown(window, "standingLabel0"), QStringLiteral("3 J\u00FCrgen Maier"));

    publisher.StandingsChanged(nullptr);  // the event closed
    QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty() && ClassesOf(arrived).empty(), kDeadlineMs);
    QVERIFY(!window.StandingsShown());
    QCOMPARE(Shown(window, "value"), QStringLiteral("Waiting for the first result"));
  }

  void aBrokerThatNeverAnswersSlowsNeitherTheRunsNorTheClose() {
    zelvora::testing::FakeBroker silent(zelvora::testing::FakeBroker::Mode::Silent);
    url_ = QString::fromStdString(silent.Url());
    WriteSettings("");
    StartTimingProgram();
    QVERIFY(QTest::qWaitFor([&] { return silent.Connections() >= 1; }, kDeadlineMs));
    // The runs are recorded and reach the desktop feed as ever, and wait for the broker.
    QVERIFY(!RunThroughTheGates().isEmpty());
    QVERIFY(!RunThroughTheGates().isEmpty());
    const QDir outbox(home_->filePath(QStringLiteral("zelvora/broker")));
    QCOMPARE(outbox.entryList({QStringLiteral("*.msg")}, QDir::Files).size(), 4);
    // The close does not wait for the broker; the runs stay for the next start.
    timing_->Process().terminate();
    QVERIFY(timing_->Process().waitForFinished(kDeadlineMs));
    QCOMPARE(timing_->Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(outbox.entryList({QStringLiteral("*.msg")}, QDir::Files).size(), 4);
  }

  void settingsThatCannotWorkAreToldInABox_data() {
    QTest::addColumn<QByteArray>("broker");
    QTest::addColumn<QString>("told");
    QTest::newRow("password file readable by others")
        << QByteArray("PasswordFile=%1/password\n")
        << QStringLiteral(
               "/password is readable by group or others; make it readable by its "
               "owner alone (chmod 600)");
    QTest::newRow("malformed URL") << QByteArray("URL=mqtt:/127.0.0.1\n")
                                   << QStringLiteral(
                                          "The broker URL \"mqtt:/127.0.0.1\" does not "
                                          "begin with mqtt:// or mqtts://");
    QTest::newRow("missing certificate authority file")
        << QByteArray("URL=mqtts://127.0.0.1:1\nCaFile=%1/missing.pem\n")
        << QStringLiteral("/missing.pem (CaFile) cannot be opened: No such file or directory");
  }

  void settingsThatCannotWorkAreToldInABox() {
    QFETCH(QByteArray, broker);
    QFETCH(QString, told);
    QFile password(home_->filePath(QStringLiteral("password")));
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write("s3cret\n");
    password.close();
    chmod(QFile::encodeName(password.fileName()).constData(), 0644);
    WriteSettings(broker.replace("%1", QFile::encodeName(home_->path())));
    StartTimingProgram(QProcess::SeparateChannels);
    // The window comes up all the same.
    QVERIFY(QTest::qWaitFor(
        [&] {
          err_ += timing_->Process().readAllStandardError();
          return err_.contains("window: Zelvora v.0.12");
        },
        kDeadlineMs));
    QVERIFY2(err_.contains(told.toUtf8()), err_.constData());
  }

 private:
  // A settings file with the broker section (a line of `broker` overrides the URL given).
  void WriteSettings(const QByteArray& broker) {
    QByteArray section = "[Broker]\n" + broker;
    if (!broker.startsWith("URL=")) section += "URL=" + url_.toUtf8() + "\n";
    section += "Course=lane2\n";
    Write("zelvora.ini", "[Settings]\nLogSeparator=;\nAutoSave=0\n" + section);
    Write("team.txt", "Smith; John\nDoe; Jane\n");
  }

  void Write(const char* name, const QByteArray& content) {
    QFile file(home_->filePath(QLatin1String(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_->path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), home_->path());
    return env;
  }

  void StartTimingProgram(QProcess::ProcessChannelMode mode = QProcess::ForwardedChannels) {
    if (!timing_) {
      timing_ = std::make_unique<zelvora::test::TimingProgram>(home_->path(), Environment());
    }
    err_.clear();
    QVERIFY(timing_->Start(mode));
  }

  void StopTimingProgram() { timing_->Stop(); }

  QByteArray RunThroughTheGates() { return timing_->RunThroughTheGates(); }

  static std::vector<zelvora::MqttSubscriber::Message> RunsHeard(const Listener& l) {
    std::vector<zelvora::MqttSubscriber::Message> runs;
    for (const auto& m : l.Heard()) {
      if (m.topic.starts_with("zelvora/lane2/run/")) runs.push_back(m);
    }
    return runs;
  }

  void ExpectShown(const zelvora::MonitorWindow& window, const QByteArray& text) {
    const auto parsed = zelvora::ParseFeedLine(text.toStdString(), ";");
    QVERIFY2(parsed, text.constData());
    const zelvora::MonitorTexts expected = zelvora::ComposeMonitorTexts(*parsed);
    QCOMPARE(Shown(window, "name"), QString::fromStdString(expected.name));
    QCOMPARE(Shown(window, "value"), QString::fromStdString(expected.value));
    QCOMPARE(Shown(window, "unit"), QStringLiteral("Km/h"));
    QCOMPARE(Shown(window, "other1"), QString::fromStdString(expected.other1));
    QCOMPARE(Shown(window, "other2"), QString::fromStdString(expected.other2));
    QCOMPARE(Shown(window, "stamp"), QString::fromStdString(expected.stamp));
  }

  std::unique_ptr<QTemporaryDir> home_;
  int port_ = 0;
  QString url_;
  std::unique_ptr<zelvora::test::TimingProgram> timing_;
  QByteArray err_;
};

QTEST_MAIN(MqttAppTest)
#include "mqtt_app_test.moc"
