// ZelvoraMonitor: the audience screen. Follows the timing program's result feed on the
// session bus, or a course through an MQTT broker from any machine, and shows the latest
// result, in turn with the event's standings while it has some; outlives restarts of the
// timing program.
#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QDBusConnection>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "broker_follower.h"
#include "command_line.h"
#include "feed_follower.h"
#include "feed_names.h"
#include "monitor_settings.h"
#include "monitor_window.h"

namespace {

// The usage text handed to AnswerHelpOrVersion. It is kept apart from the QCommandLineOption
// descriptions below, so an added option needs a line here as well as its own option.
constexpr char kHelp[] =
    "Usage: ZelvoraMonitor [OPTION]...\n"
    "The audience screen: follows the Zelvora timing program's result feed on the session\n"
    "bus and shows the latest result in large type.\n"
    "\n"
    "  --fullscreen    start full screen (F11 toggles)\n"
    "  --service=NAME  the timing program's service: its file name (default zelvora)\n"
    "  --mqtt=URL      follow a course through an MQTT broker instead (mqtt://host:port),\n"
    "                  from any machine that reaches it\n"
    "  --course=NAME   the course to follow through the broker (default main)\n"
    "  --user=NAME     the user name at the broker\n"
    "  --password-file=FILE  the password at the broker: the first line of FILE, which only\n"
    "                  its owner may read\n"
    "  --standings-seconds=N  while an event has standings, show them in turn with the\n"
    "                  last result, each for N seconds (default 8; 0: results only)\n"
    "  --standings-class=NAME  the class whose standings are shown (default: the first)\n"
    "  -h, --help      show this text and end\n"
    "  -v, --version   show the version and end\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Checked before the QApplication exists, so -h and -v end with status 0 without the application
  // being set up.
  if (zelvora::AnswerHelpOrVersion(argc, argv, kHelp, "ZelvoraMonitor " ZELVORA_VERSION "\n")) {
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZelvoraMonitor"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.zelvora.ZelvoraMonitor"));

  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Shows the latest Zelvora result."));
  const QCommandLineOption fullScreen(QStringLiteral("fullscreen"),
                                      QStringLiteral("Start full screen (F11 toggles)."));
  const QCommandLineOption service(
      QStringLiteral("service"),
      QStringLiteral("The timing program's service: its file name (default zelvora)."),
      QStringLiteral("name"), QStringLiteral("zelvora"));
  const QCommandLineOption mqtt(QStringLiteral("mqtt"),
                                QStringLiteral("Follow a course through an MQTT broker."),
                                QStringLiteral("url"));
  const QCommandLineOption course(QStringLiteral("course"),
                                  QStringLiteral("The course to follow (default main)."),
                                  QStringLiteral("name"), QStringLiteral("main"));
  const QCommandLineOption user(QStringLiteral("user"),
                                QStringLiteral("The user name at the broker."),
                                QStringLiteral("name"));
  const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                        QStringLiteral("The password at the broker: its file."),
                                        QStringLiteral("file"));
  options.addOption(fullScreen);
  options.addOption(service);
  options.addOption(mqtt);
  options.addOption(course);
  options.addOption(user);
  const QCommandLineOption standingsSeconds(
      QStringLiteral("standings-seconds"),
      QStringLiteral("Seconds each of the result and the standings is shown (default 8)."),
      QStringLiteral("seconds"), QString::number(zelvora::kDefaultStandingsSeconds));
  const QCommandLineOption standingsClass(
      QStringLiteral("standings-class"),
      QStringLiteral("The class whose standings are shown (default: the first)."),
      QStringLiteral("name"));
  options.addOption(passwordFile);
  options.addOption(standingsSeconds);
  options.addOption(standingsClass);
  options.process(app);
  bool secondsRead = false;
  // toInt rejects text such as "8.5" or "abc" through secondsRead. For example,
  // --standings-seconds=5000 reads fine but is over 3600, so main ends with status 2. A value of 0
  // keeps the screen on results only.
  const int seconds = options.value(standingsSeconds).toInt(&secondsRead);
  if (!secondsRead || seconds < 0 || seconds > 3600) {
    std::fputs("ZelvoraMonitor: --standings-seconds takes a whole number from 0 to 3600\n", stderr);
    return 2;
  }

  zelvora::MonitorWindow window([] { return zelvora::ReadLogSeparator(); });
  window.SetStandingsSeconds(seconds);
  window.SetStandingsClass(options.value(standingsClass).toStdString());
  // Only one of the two followers is made. Both are declared after window, so they are destroyed
  // before it and no signal of theirs can reach a window that is already gone.
  std::unique_ptr<zelvora::FeedFollower> follower;
  std::unique_ptr<zelvora::BrokerFollower> broker;
  if (options.isSet(mqtt)) {
    zelvora::BrokerSettings settings;
    settings.url = options.value(mqtt).toStdString();
    settings.course = options.value(course).toStdString();
    settings.user = options.value(user).toStdString();
    settings.passwordFile = options.value(passwordFile).toStdString();
    // Made without a parent, so this unique_ptr is its only owner. Only the broker path sends
    // parsed results (resultArrived to ShowResult). The bus path sends text alone, which ShowText
    // receives.
    broker = std::make_unique<zelvora::BrokerFollower>(settings);
    QObject::connect(broker.get(), &zelvora::BrokerFollower::resultArrived, &window,
                     &zelvora::MonitorWindow::ShowResult);
    QObject::connect(broker.get(), &zelvora::BrokerFollower::textArrived, &window,
                     &zelvora::MonitorWindow::ShowText);
    QObject::connect(broker.get(), &zelvora::BrokerFollower::standingsArrived, &window,
                     &zelvora::MonitorWindow::SetStandings);
    QObject::connect(broker.get(), &zelvora::BrokerFollower::statusChanged, &window,
                     &zelvora::MonitorWindow::SetFeedStatus);
    // Called only after every connect, as the header asks. Otherwise an error emitted at once,
    // such as an invalid course name, would reach no slot.
    broker->Start();
  } else {
    follower = std::make_unique<zelvora::FeedFollower>(
        QDBusConnection::sessionBus(),
        QString::fromStdString(zelvora::FeedBusName(options.value(service).toStdString())));
    QObject::connect(follower.get(), &zelvora::FeedFollower::textArrived, &window,
                     &zelvora::MonitorWindow::ShowText);
    QObject::connect(follower.get(), &zelvora::FeedFollower::standingsArrived, &window,
                     &zelvora::MonitorWindow::SetStandings);
    QObject::connect(follower.get(), &zelvora::FeedFollower::statusChanged, &window,
                     &zelvora::MonitorWindow::SetFeedStatus);
    // Start emits statusChanged at once and may send the first requests, so the signals are
    // connected before it.
    follower->Start();
  }

  // The screen it was started from: the one under the pointer.
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
    const QRect area = screen->availableGeometry();
    // Centres on the available geometry rather than the full screen, so panels of the desktop are
    // left out of the area.
    window.move(area.center() - window.rect().center());
  }
  if (options.isSet(fullScreen)) {
    window.showFullScreen();
  } else {
    window.show();
  }
  // The event loop runs here. Results that the MQTT threads queue with QueuedConnection are
  // handled only in this loop, on the GUI thread.
  return QApplication::exec();
}
