// The real timing program and the monitor on one session bus (run under dbus-run-session,
// offscreen): a run driven through the emulated gate port shows on the monitor, in the
// separator of the settings file both share, and the monitor carries on across a restart of
// the timing program. The real ZelvoraMonitor runs alongside and must live through it all.
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "feed_follower.h"
#include "feed_line.h"
#include "monitor_settings.h"
#include "monitor_shown.h"
#include "monitor_window.h"
#include "timing_program.h"

namespace {

constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy with other work

using zelvora::test::Shown;

}  // namespace

class MonitorAppTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    QVERIFY(home_.isValid());
    // Both programs read this settings file; a competitor list gives the run a name holding
    // the separator.
    qputenv("HOME", home_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home_.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", home_.path().toLocal8Bit());
    WriteFile("zelvora.ini", "[Settings]\nLogSeparator=;\nAutoSave=0\n");
    WriteFile("team.txt", "Smith; John\nDoe; Jane\n");
    QCOMPARE(zelvora::ReadLogSeparator(), std::string(";"));
  }

  void monitorShowsTheTimingProgramsResults() {
    zelvora::MonitorWindow window([] { return zelvora::ReadLogSeparator(); });
    zelvora::FeedFollower follower(QDBusConnection::sessionBus(),
                                   QStringLiteral("org.zelvora.zelvora"));
    connect(&follower, &zelvora::FeedFollower::textArrived, &window,
            &zelvora::MonitorWindow::ShowText);
    connect(&follower, &zelvora::FeedFollower::statusChanged, &window,
            &zelvora::MonitorWindow::SetFeedStatus);
    follower.Start();
    window.show();

    QProcess audience;  // the real monitor program, for company
    audience.setProcessEnvironment(Environment());
    audience.start(QStringLiteral(ZELVORA_MONITOR), {});
    QVERIFY(audience.waitForStarted());

    StartTimingProgram();
    QTRY_COMPARE_WITH_TIMEOUT(Shown(window, "status"),
                              QStringLiteral("Following the timing program"), kDeadlineMs);
    QCOMPARE(Shown(window, "value"), QStringLiteral("Waiting for the first result"));

    const QByteArray first = RunThroughTheGates();
    QVERIFY2(first.contains(";Smith; John;"), first.constData());
    QTRY_COMPARE_WITH_TIMEOUT(Shown(window, "name"), QStringLiteral("Smith; John"), kDeadlineMs);
    ExpectShown(window, first);

    StopTimingProgram();
    QTRY_COMPARE_WITH_TIMEOUT(Shown(window, "status"),
                              QStringLiteral("Waiting for the timing program"), kDeadlineMs);
    QCOMPARE(Shown(window, "name"), QStringLiteral("Smith; John"));  // the last result stays

    StartTimingProgram();
    QTRY_COMPARE_WITH_TIMEOUT(Shown(window, "status"),
                              QStringLiteral("Following the timing program"), kDeadlineMs);
    const QByteArray second = RunThroughTheGates();
    QVERIFY(second != first);
    QTRY_COMPARE_WITH_TIMEOUT(Shown(window, "stamp"), QString::fromLatin1(second.left(19)),
                              kDeadlineMs);
    ExpectShown(window, second);
    StopTimingProgram();

    QCOMPARE(audience.state(), QProcess::Running);
    audience.terminate();
    QVERIFY(audience.waitForFinished(kDeadlineMs));
  }

  void cleanup() {
    if (timing_ && timing_->Running()) StopTimingProgram();
  }

 private:
  void WriteFile(const char* name, const QByteArray& content) {
    QFile file(home_.filePath(QLatin1String(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
  }

  void StartTimingProgram() {
    if (!timing_) {
      timing_ = std::make_unique<zelvora::test::TimingProgram>(home_.path(), Environment());
    }
    QVERIFY(timing_->Start(QProcess::ForwardedOutputChannel));
  }

  void StopTimingProgram() { timing_->Stop(); }

  QByteArray RunThroughTheGates() { return timing_->RunThroughTheGates(); }

  void ExpectShown(const zelvora::MonitorWindow& window, const QByteArray& text) {
    const auto parsed = zelvora::ParseFeedLine(text.toStdString(), ";");
    QVERIFY2(parsed, text.constData());
    QCOMPARE(parsed->unit, zelvora::FeedUnit::Kmh);
    QVERIFY2(parsed->kmh.size() >= 4 && parsed->kmh != "0.00", text.constData());
    const zelvora::MonitorTexts expected = zelvora::ComposeMonitorTexts(*parsed);
    QCOMPARE(Shown(window, "name"), QString::fromStdString(expected.name));
    QCOMPARE(Shown(window, "value"), QString::fromStdString(expected.value));
    QCOMPARE(Shown(window, "unit"), QStringLiteral("Km/h"));
    QCOMPARE(Shown(window, "other1"), QString::fromStdString(expected.other1));
    QCOMPARE(Shown(window, "other2"), QString::fromStdString(expected.other2));
  }

  QTemporaryDir home_;
  std::unique_ptr<zelvora::test::TimingProgram> timing_;
};

QTEST_MAIN(MonitorAppTest)
#include "monitor_app_test.moc"
