// The audience monitor: what it shows (offscreen), where it takes the separator from, and
// following a feed across restarts of the timing program (real dbus-daemon, run under
// dbus-run-session). Each simulated timing program has a bus connection of its own.
#include <QDBusConnection>
#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>

#include "dbus_result_feed.h"
#include "feed_follower.h"
#include "monitor_settings.h"
#include "monitor_shown.h"
#include "monitor_window.h"
#include "standings.h"

using zelvora::DBusResultFeed;
using zelvora::FeedFollower;
using zelvora::MonitorWindow;

namespace {

using zelvora::test::Shown;

// Reads the pixel size of the font on the window's QLabel with object name `label`; the tests
// compare these sizes with each other and with the window height, not with fixed numbers.
int PixelSize(const MonitorWindow& w, const char* label) {
  return w.findChild<QLabel*>(QLatin1String(label))->font().pixelSize();
}

// An event's standings: two classes, `leader` first in "Open".
std::shared_ptr<const zelvora::Standings> TwoClasses(const std::string& leader) {
  // Standings built by hand, in the shape the feed hands over when the timing program reports a
  // change; the tests pass them through StandingsChanged.
  auto s = std::make_shared<zelvora::Standings>();
  s->groups = {"Open", "Women"};
  for (const std::string& group : s->groups) {
    zelvora::StandingTable t;
    t.kind = zelvora::StandingKind::Overall;
    t.group = group;
    // Titles read "Open · Overall" and "Women · Overall", the texts the standings checks expect
    // for the title label.
    t.title = group + " \xC2\xB7 Overall";
    t.totalColumn = "Points";
    const std::vector<std::string> labels = group == "Open"
                                                ? std::vector<std::string>{leader, "9 Kim Wolf"}
                                                : std::vector<std::string>{"5 Dora Hill"};
    for (const std::string& label : labels) {
      zelvora::StandingRow r;
      // Places count from 1 in the order rows are pushed: in "Open" the leader gets 1 and "9 Kim
      // Wolf" 2; "Women" has one row, place 1.
      r.place = static_cast<int>(t.rows.size()) + 1;
      r.label = label;
      // Only first place gets "198.765" and every other row "150.500", so a check on the total
      // tells which row it looks at.
      r.totalText = r.place == 1 ? "198.765" : "150.500";
      t.rows.push_back(r);
    }
    s->tables.push_back(t);
  }
  return s;
}

}  // namespace

class MonitorTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives one feed line and the text every label should show after it; "<hidden>" marks a
  // label expected not to be shown.
  void showsTheResultInTheFeedsUnit_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("other1");
    QTest::addColumn<QString>("other2");
    QTest::addColumn<QString>("penalty");
    // With ";" as the separator the name field itself holds one, yet every row expects the name
    // whole as "Smith; John", with 72.00, 44.75 and 1.500 after it.
    const QByteArray line = "31/08/2006 14:05:09;Smith; John;72.00;44.75;1.500;";
    // The suffix after the last field picks the unit shown large: ",KMH" puts 72.00 in Km/h up
    // front and shows the other two as "44.75 Mph" and "1.500 sec".
    QTest::newRow("km/h") << line + ",KMH"
                          << "Smith; John"
                          << "72.00"
                          << "Km/h"
                          << "44.75 Mph"
                          << "1.500 sec"
                          << "";
    QTest::newRow("mph") << line + ",MPH"
                         << "Smith; John"
                         << "44.75"
                         << "Mph"
                         << "72.00 Km/h"
                         << "1.500 sec"
                         << "";
    QTest::newRow("seconds") << line + ",SEC"
                             << "Smith; John"
                             << "1.500"
                             << "Sec"
                             << "72.00 Km/h"
                             << "44.75 Mph"
                             << "";
    // Without a suffix the line is read as if it ended in ",SEC".
    QTest::newRow("no suffix: seconds") << line << "Smith; John"
                                        << "1.500"
                                        << "Sec"
                                        << "72.00 Km/h"
                                        << "44.75 Mph"
                                        << "";
    // The "(5.0 penalty)" field is shown as "incl. 5.0 s penalty" next to a time of 6.500.
    QTest::newRow("penalty") << QByteArray(
                                    "31/08/2006 14:05:09;Anna;16.62;10.33;6.500;(5.0 penalty);,KMH")
                             << "Anna"
                             << "16.62"
                             << "Km/h"
                             << "10.33 Mph"
                             << "6.500 sec"
                             << "incl. 5.0 s penalty";
    // A quoted "MISSED" takes the place of the value; the unit is hidden and the other values stay
    // empty although the line has numbers.
    QTest::newRow("missed") << QByteArray(
                                   "31/08/2006 14:05:09;Anna;0.00;0.00;30.000;\"MISSED\" ,KMH")
                            << "Anna"
                            << "MISSED"
                            << "<hidden>"
                            << ""
                            << ""
                            << "";
    // An empty name is kept empty, and with "TIMEOUT" the penalty label is expected empty too,
    // although the line carries a penalty field.
    QTest::newRow("timeout")
        << QByteArray("31/08/2006 14:05:09;;0.00;0.00;35.000;(5.0 penalty);\"TIMEOUT\" ,SEC") << ""
        << "TIMEOUT"
        << "<hidden>"
        << ""
        << ""
        << "";
    // Text that is not a detail line is shown whole in the value label, with no name and the unit
    // hidden.
    QTest::newRow("not a detail line") << QByteArray("Hello from a poke") << ""
                                       << "Hello from a poke"
                                       << "<hidden>"
                                       << ""
                                       << ""
                                       << "";
    // Valid UTF-8 bytes in a name are decoded as UTF-8.
    QTest::newRow("UTF-8 name") << QByteArray("31/08/2006 14:05:09;J\xc3\xb6rg;72.00;44.75;1.500;")
                                << QString::fromUtf8("J\xc3\xb6rg") << "1.500"
                                << "Sec"
                                << "72.00 Km/h"
                                << "44.75 Mph"
                                << "";
    // A byte that does not form valid UTF-8 is read as Latin-1 instead of being dropped.
    QTest::newRow("8-bit name") << QByteArray("31/08/2006 14:05:09;J\xf6rg;72.00;44.75;1.500;")
                                << QString::fromLatin1("J\xf6rg") << "1.500"
                                << "Sec"
                                << "72.00 Km/h"
                                << "44.75 Mph"
                                << "";
    // Read as the timing window reads it: 0x8A and 0x80 are letters there, no control codes.
    QTest::newRow("Windows-1252 name")
        << QByteArray("31/08/2006 14:05:09;\x8akoda \x80;72.00;44.75;1.500;")
        << QString::fromUtf8("\xc5\xa0koda \xe2\x82\xac") << "1.500"
        << "Sec"
        << "72.00 Km/h"
        << "44.75 Mph"
        << "";
  }

  // Runs once per data row with a fresh window, so no earlier result can leak into the labels.
  void showsTheResultInTheFeedsUnit() {
    QFETCH(QByteArray, text);
    // The window asks this function for the separator; a fixed ";" keeps the test off the settings
    // file.
    MonitorWindow w([] { return std::string(";"); });
    w.show();
    w.ShowText(text);
    QTEST(Shown(w, "name"), "name");
    QTEST(Shown(w, "value"), "value");
    QTEST(Shown(w, "unit"), "unit");
    QTEST(Shown(w, "other1"), "other1");
    QTEST(Shown(w, "other2"), "other2");
    QTEST(Shown(w, "penalty"), "penalty");
  }

  // Checks the first screen and that only the newest of several results stays.
  void waitsVisiblyThenKeepsTheLatest() {
    MonitorWindow w([] { return std::string(","); });
    w.show();
    // Before any text arrives the value label carries a waiting message and the name label is
    // empty.
    QCOMPARE(Shown(w, "value"), QStringLiteral("Waiting for the first result"));
    QCOMPARE(Shown(w, "name"), QString());
    // The middle line, a MISSED result, is shown and then replaced: only the last of the three
    // lines counts.
    w.ShowText("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH");
    w.ShowText("31/08/2006 14:05:10,Bo,0.00,0.00,30.000,\"MISSED\" ,KMH");
    w.ShowText("31/08/2006 14:05:11,Cy,87.52,54.39,1.234,,KMH");
    QCOMPARE(Shown(w, "name"), QStringLiteral("Cy"));
    QCOMPARE(Shown(w, "value"), QStringLiteral("87.52"));
    QCOMPARE(Shown(w, "unit"), QStringLiteral("Km/h"));
    // The stamp label shows the line's date and time field unchanged.
    QCOMPARE(Shown(w, "stamp"), QStringLiteral("31/08/2006 14:05:11"));
  }

  // Readable from far away: the value takes a good part of the height, names and the other
  // values come next, and nothing is cut off, however long the name.
  void valueIsLargestAndEverythingFits() {
    // A fixed 1280 x 720 window, so the size limits below have known numbers.
    MonitorWindow w([] { return std::string(","); });
    w.resize(1280, 720);
    w.show();
    // Sizes are only checked once the window is exposed and has been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.ShowText(
        "31/08/2006 14:05:09,Maximilian Alexander Fitzgerald-Oppenheimer the Third,"
        "108000.00,67122.40,0.001,,KMH");
    // 720 / 5 = 144: the value font must be at least 144 px high.
    QVERIFY(PixelSize(w, "value") >= 720 / 5);
    QVERIFY(PixelSize(w, "value") > PixelSize(w, "other1"));
    QVERIFY(PixelSize(w, "name") > PixelSize(w, "stamp"));
    // The text's measured width in each label's own font must not exceed the label's width, so the
    // very long name must have been set in a smaller font.
    for (const char* name : {"name", "value", "unit", "other1", "other2"}) {
      const auto* l = w.findChild<QLabel*>(QLatin1String(name));
      QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(), name);
    }
  }

  // Place, name and points side by side, each whole and large, a long name made smaller.
  void theStandingsFitTheScreen() {
    // The same 1280 x 720 window as the result check, this time with standings only.
    MonitorWindow w([] { return std::string(","); });
    w.resize(1280, 720);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Group, title, heading of the total column, then rows, which start empty.
    zelvora::MonitorStandingTable t{"Open", "Open \xC2\xB7 Overall", "Points", {}};
    t.rows.push_back({"1", "7 Anna Berg", "1998.765"});
    t.rows.push_back({"12", "Maximilian Alexander Fitzgerald-Oppenheimer the Third", "105.000"});
    w.SetStandings({t});
    QVERIFY(w.StandingsShown());  // no result yet: nothing else to show
    // Each label must have a width and hold its whole text, the twelfth place's long name
    // included.
    for (const char* name : {"standingsTitle", "standingPlace0", "standingLabel0", "standingTotal0",
                             "standingPlace1", "standingLabel1", "standingTotal1"}) {
      const auto* l = w.findChild<QLabel*>(QLatin1String(name));
      QVERIFY2(l->width() > 0, name);
      QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(), name);
    }
    // 720 / 20 = 36: a row's name is at least 36 px high even with a long name in another row.
    QVERIFY(PixelSize(w, "standingLabel0") >= 720 / 20);
    // Left edges of the labels, to check that a row reads place, name, total from left to right.
    const auto x = [&w](const char* name) {
      return w.findChild<QLabel*>(QLatin1String(name))->geometry().left();
    };
    QVERIFY(x("standingPlace0") < x("standingLabel0"));
    QVERIFY(x("standingLabel0") < x("standingTotal0"));
  }

  // F11 toggles full screen; QTRY waits because the window state can change after the key event
  // returns.
  void f11TogglesFullScreen() {
    MonitorWindow w([] { return std::string(","); });
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(!w.isFullScreen());
    // Escape also leaves full screen, entered by F11 just before.
    QTest::keyClick(&w, Qt::Key_F11);
    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_VERIFY(!w.isFullScreen());
  }

  // Reads the separator straight from zelvora.ini in the XDG config directory.
  void separatorComesFromTheSettingsFile() {
    QTemporaryDir config;
    // XDG_CONFIG_HOME is saved and set back at the end, so the temporary directory is where
    // ReadLogSeparator looks.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const std::string file = config.filePath(QStringLiteral("zelvora.ini")).toStdString();
    // With no file at all the separator is ",".
    QCOMPARE(zelvora::ReadLogSeparator(), std::string(","));  // no file
    // CRLF line ends, another key before it and blanks around the value all still give "|".
    std::ofstream(file) << "[Settings]\r\nAutoArm=1\r\nLogSeparator= | \r\n";
    QCOMPARE(zelvora::ReadLogSeparator(), std::string("|"));  // blanks around values drop
    // Section and key names match regardless of case.
    std::ofstream(file) << "[settings]\nlogseparator=;\n";
    QCOMPARE(zelvora::ReadLogSeparator(), std::string(";"));
    // An empty value gives an empty separator, not the "," default.
    std::ofstream(file) << "[Settings]\nLogSeparator=\n";
    QCOMPARE(zelvora::ReadLogSeparator(), std::string());
    qputenv("XDG_CONFIG_HOME", old);
  }

  // The monitor comes up before the timing program, sees its first results, keeps the last
  // one while it is gone and follows the next instance.
  void followsTheFeedAcrossRestarts() {
    // Needs a session bus; the feed and the follower meet there.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    MonitorWindow w([] { return std::string(","); });
    // The follower watches the bus name the timing program takes, whoever owns it at the moment.
    FeedFollower follower(QDBusConnection::sessionBus(), QStringLiteral("org.zelvora.zelvora"));
    connect(&follower, &FeedFollower::textArrived, &w, &MonitorWindow::ShowText);
    connect(&follower, &FeedFollower::statusChanged, &w, &MonitorWindow::SetFeedStatus);
    // Started before any timing program exists, to check the waiting state.
    follower.Start();
    w.show();
    QCOMPARE(Shown(w, "status"), QStringLiteral("Waiting for the timing program"));

    // The first instance, on a connection of its own named "timing-1".
    auto timing = StartTimingProgram("timing-1");
    // The follower learns of the new owner through the bus, so the status change is waited for.
    QTRY_COMPARE(Shown(w, "status"), QStringLiteral("Following the timing program"));
    QCOMPARE(Shown(w, "value"), QStringLiteral("Waiting for the first result"));
    // The monitor starts without a result; this first line arrives only through the follower.
    timing->SetText("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH");
    QTRY_COMPARE(Shown(w, "name"), QStringLiteral("Anna"));
    QCOMPARE(Shown(w, "value"), QStringLiteral("72.00"));
    // ",MPH" makes 54.39 the large value.
    timing->SetText("31/08/2006 14:05:12,Bo,87.52,54.39,1.234,,MPH");
    QTRY_COMPARE(Shown(w, "value"), QStringLiteral("54.39"));

    // Dropping the feed and then its connection makes the bus name go away, as when the program
    // ends.
    StopTimingProgram(timing, "timing-1");
    QTRY_COMPARE(Shown(w, "status"), QStringLiteral("Waiting for the timing program"));
    // While no instance runs, the last result stays on screen.
    QCOMPARE(Shown(w, "name"), QStringLiteral("Bo"));

    // The next instance already has a result when the monitor notices it: asked for.
    QDBusConnection second =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("timing-2"));
    // The feed is set up and given a result at once here, so the text already exists before the
    // follower sees the new owner and asks for it.
    timing = std::make_unique<DBusResultFeed>(second, "zelvora");
    timing->SetText("31/08/2006 15:00:00,Cy,0.00,0.00,30.000,\"TIMEOUT\" ,SEC");
    QVERIFY(timing->Active());
    QTRY_COMPARE(Shown(w, "value"), QStringLiteral("TIMEOUT"));
    QCOMPARE(Shown(w, "name"), QStringLiteral("Cy"));
    timing->SetText("31/08/2006 15:00:30,Di,72.00,44.75,1.500,,SEC");
    QTRY_COMPARE(Shown(w, "value"), QStringLiteral("1.500"));
    // The connection is dropped by name, like the first instance's.
    StopTimingProgram(timing, "timing-2");
  }

  // While an event has standings the screen shows them in turn with the last result, each for
  // the seconds set; a new result comes at once; without them it shows results only.
  void showsTheStandingsInTurnWithTheLastResult() {
    // A clock in milliseconds that the test sets by hand; TakeTurn reads it instead of real time.
    std::int64_t now = 0;
    MonitorWindow w([] { return std::string(","); });
    w.SetClock([&now] { return now; });
    // 8 seconds for each turn, which the turn timer holds as 8000 ms.
    w.SetStandingsSeconds(8);
    // The timer is found by object name; the test calls TakeTurn itself instead of waiting for it.
    const auto* timer = w.findChild<QTimer*>(QStringLiteral("turnTimer"));
    QVERIFY(timer);
    // The timing program has a result before the follower starts, so the result comes from the
    // question asked at start.
    auto timing = StartTimingProgram("timing-4");
    timing->SetText("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH");
    FeedFollower follower(QDBusConnection::sessionBus(), QStringLiteral("org.zelvora.zelvora"));
    QSignalSpy arrived(&follower, &FeedFollower::standingsArrived);
    connect(&follower, &FeedFollower::textArrived, &w, &MonitorWindow::ShowText);
    connect(&follower, &FeedFollower::standingsArrived, &w, &MonitorWindow::SetStandings);
    follower.Start();
    w.show();
    QTRY_COMPARE(Shown(w, "name"), QStringLiteral("Anna"));
    // The standings question at start answers once, with nothing, since no event is open.
    QTRY_COMPARE(arrived.count(), 1);  // asked for at start: none, no event is open
    // Without standings there is nothing to take turns with, so the timer does not run.
    QVERIFY(!timer->isActive());
    QCOMPARE(Shown(w, "standingsTitle"), QStringLiteral("<hidden>"));

    // The event's first standings just after the result: the result keeps its turn.
    timing->StandingsChanged(TwoClasses("7 Anna Berg"));
    // Standings arriving start the timer; the result shown just before stays on screen.
    QTRY_VERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 8000);
    QVERIFY(!w.StandingsShown());
    QCOMPARE(Shown(w, "name"), QStringLiteral("Anna"));

    // 8000 ms after the result at 0 its turn is over.
    now = 8000;
    w.TakeTurn();  // what the timer does when it fires
    QVERIFY(w.StandingsShown());
    QCOMPARE(Shown(w, "standingsTitle"), QStringLiteral("Open \u00B7 Overall"));
    QCOMPARE(Shown(w, "standingPlace0"), QStringLiteral("1."));
    QCOMPARE(Shown(w, "standingLabel0"), QStringLiteral("7 Anna Berg"));
    QCOMPARE(Shown(w, "standingTotal0"), QStringLiteral("198.765"));
    QCOMPARE(Shown(w, "standingLabel1"), QStringLiteral("9 Kim Wolf"));
    // "Open" has two rows, so the third row's label is empty.
    QCOMPARE(Shown(w, "standingLabel2"), QString());
    // While the standings are up the result is hidden.
    QCOMPARE(Shown(w, "name"), QStringLiteral("<hidden>"));

    // A new result is shown at once, for a whole turn.
    now = 9000;
    // At 9000 a new result replaces the standings at once and starts a turn of its own.
    timing->SetText("31/08/2006 14:05:12,Bo,87.52,54.39,1.234,,KMH");
    QTRY_COMPARE(Shown(w, "name"), QStringLiteral("Bo"));
    QVERIFY(!w.StandingsShown());
    QCOMPARE(timer->interval(), 8000);
    // 16999 is 7999 ms after the result at 9000, one short of the 8000 ms turn, so the result
    // stays.
    now = 16999;
    w.TakeTurn();
    QVERIFY(!w.StandingsShown());
    // 17000 = 9000 + 8000: now the turn passes to the standings.
    now = 17000;
    w.TakeTurn();
    QVERIFY(w.StandingsShown());

    // A correction changes the standings while they are shown: the rows follow.
    timing->StandingsChanged(TwoClasses("3 J\xC3\xBCrgen Maier"));
    // New standings while they are shown replace the rows in place, without waiting for a turn.
    QTRY_COMPARE(Shown(w, "standingLabel0"), QStringLiteral("3 J\u00FCrgen Maier"));
    // Choosing the class switches to the "Women" table and its single row.
    w.SetStandingsClass("Women");
    QCOMPARE(Shown(w, "standingsTitle"), QStringLiteral("Women \u00B7 Overall"));
    QCOMPARE(Shown(w, "standingLabel0"), QStringLiteral("5 Dora Hill"));

    // The event closed: the result at once, and no more turns.
    timing->StandingsChanged(nullptr);
    // Null standings mean the event closed: the result comes back and the timer stops.
    QTRY_VERIFY(!w.StandingsShown());
    QVERIFY(!timer->isActive());
    QCOMPARE(Shown(w, "name"), QStringLiteral("Bo"));
    StopTimingProgram(timing, "timing-4");
  }

  // A monitor started while an event is open reads its standings at once.
  void readsTheStandingsOfAnEventAlreadyOpen() {
    // Here the standings exist before any follower starts.
    auto timing = StartTimingProgram("timing-5");
    timing->StandingsChanged(TwoClasses("7 Anna Berg"));
    FeedFollower follower(QDBusConnection::sessionBus(), QStringLiteral("org.zelvora.zelvora"));
    QSignalSpy arrived(&follower, &FeedFollower::standingsArrived);
    follower.Start();
    // The follower asks at start, so the event's standings arrive without any further change.
    QTRY_COMPARE(arrived.count(), 1);
    // The signal's one argument holds the tables as MonitorStandings, in the order they were sent.
    const auto s = arrived.at(0).at(0).value<zelvora::MonitorStandings>();
    QCOMPARE(s.size(), std::size_t{2});
    QCOMPARE(s.at(0).rows.at(0).label, std::string("7 Anna Berg"));
    QCOMPARE(s.at(1).group, std::string("Women"));
    StopTimingProgram(timing, "timing-5");
  }

  // Another program's Advise with the same names is not the timing program's.
  void ignoresOtherSenders() {
    // The timing program already has "first" when the follower starts.
    auto timing = StartTimingProgram("timing-3");
    timing->SetText("first");
    FeedFollower follower(QDBusConnection::sessionBus(), QStringLiteral("org.zelvora.zelvora"));
    QSignalSpy texts(&follower, &FeedFollower::textArrived);
    follower.Start();
    QTRY_COMPARE(texts.count(), 1);  // asked for at start
    // A second connection registers a feed under another name and sends the same signals.
    QDBusConnection stranger =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    DBusResultFeed impostor(stranger, "other");
    QVERIFY(impostor.Active());
    // The stranger's texts come between the timing program's, so a follower matching only the
    // signal's names would count five.
    impostor.SetText("from another program");
    timing->SetText("second");
    impostor.SetText("from another program");
    timing->SetText("third");
    QTRY_COMPARE(texts.count(), 3);
    QTest::qWait(200);  // room for a stray Advise to show up
    QCOMPARE(texts.count(), 3);
    // The three texts arrive in the order they were sent.
    QCOMPARE(texts.at(0).at(0).toByteArray(), QByteArray("first"));
    QCOMPARE(texts.at(1).at(0).toByteArray(), QByteArray("second"));
    QCOMPARE(texts.at(2).at(0).toByteArray(), QByteArray("third"));
    StopTimingProgram(timing, "timing-3");
  }

 private:
  // Each instance gets a named connection of its own, so StopTimingProgram can drop that one by
  // name.
  std::unique_ptr<DBusResultFeed> StartTimingProgram(const char* connectionName) {
    QDBusConnection c =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(connectionName));
    auto feed = std::make_unique<DBusResultFeed>(c, "zelvora");
    // QVERIFY2 returns from the function it is in, which must return void; the lambda gives it
    // one, and the failure text is the feed's status.
    [&] { QVERIFY2(feed->Active(), feed->StatusText().c_str()); }();
    return feed;
  }
  // The feed is destroyed before its connection is dropped, so it goes away while its connection
  // is still there.
  static void StopTimingProgram(std::unique_ptr<DBusResultFeed>& feed, const char* name) {
    feed.reset();
    QDBusConnection::disconnectFromBus(QLatin1String(name));
  }
};

// QTEST_MAIN creates the application object that the windows and bus connections need.
QTEST_MAIN(MonitorTest)
#include "monitor_test.moc"
