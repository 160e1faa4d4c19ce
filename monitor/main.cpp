// ZelvoraMonitor: the audience screen. Follows the timing program's result feed on the
// session bus and shows the latest result; outlives restarts of the timing program.
#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QDBusConnection>
#include <QScreen>

#include "command_line.h"
#include "feed_follower.h"
#include "feed_names.h"
#include "monitor_settings.h"
#include "monitor_window.h"

namespace {

constexpr char kHelp[] =
    "Usage: ZelvoraMonitor [OPTION]...\n"
    "The audience screen: follows the Zelvora timing program's result feed on the session\n"
    "bus and shows the latest result in large type.\n"
    "\n"
    "  --fullscreen    start full screen (F11 toggles)\n"
    "  --service=NAME  the timing program's service: its file name (default zelvora)\n"
    "  -h, --help      show this text and end\n"
    "  -v, --version   show the version and end\n";

}  // namespace

int main(int argc, char* argv[]) {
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
  options.addOption(fullScreen);
  options.addOption(service);
  options.process(app);

  zelvora::MonitorWindow window([] { return zelvora::ReadLogSeparator(); });
  zelvora::FeedFollower follower(
      QDBusConnection::sessionBus(),
      QString::fromStdString(zelvora::FeedBusName(options.value(service).toStdString())));
  QObject::connect(&follower, &zelvora::FeedFollower::textArrived, &window,
                   &zelvora::MonitorWindow::ShowText);
  QObject::connect(&follower, &zelvora::FeedFollower::statusChanged, &window,
                   &zelvora::MonitorWindow::SetFeedStatus);
  follower.Start();

  // The screen it was started from: the one under the pointer.
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
    const QRect area = screen->availableGeometry();
    window.move(area.center() - window.rect().center());
  }
  if (options.isSet(fullScreen)) {
    window.showFullScreen();
  } else {
    window.show();
  }
  return QApplication::exec();
}
