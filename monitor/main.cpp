// ZelvoraMonitor: the audience screen. Follows the timing program's result feed on the
// session bus and shows the latest result; outlives restarts of the timing program.
#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QDBusConnection>
#include <QScreen>

#include "feed_follower.h"
#include "feed_names.h"
#include "monitor_settings.h"
#include "monitor_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZelvoraMonitor"));
  QApplication::setApplicationVersion(QStringLiteral(ZELVORA_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.zelvora.ZelvoraMonitor"));

  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Shows the latest Zelvora result."));
  options.addHelpOption();
  options.addVersionOption();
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
