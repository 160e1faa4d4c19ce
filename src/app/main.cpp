// The entry point: picks the gate port, the feed, the process starter, the journal and the
// message boxes, and runs the window with its session on them.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "close_on_signals.h"
#include "command_line.h"
#include "dbus_result_feed.h"
#include "error_box.h"
#include "journal.h"
#include "live_results.h"
#include "main_window.h"
#include "make_gate_port.h"
#include "monitor_launcher.h"
#include "mqtt_publisher.h"
#include "profile.h"
#ifdef ZELVORA_HAVE_RTKIT
#include "rtkit_grant.h"
#endif
#include "session.h"
#include "settings.h"
#include "settings_model.h"
#include "switchable_gate_port.h"

namespace {

constexpr char kHelp[] =
    "Usage: zelvora [OPTION]...\n"
    "Times runs through a two-gate course: the entry gate on DSR, the exit gate on CTS of a\n"
    "serial port.\n"
    "\n"
    "  --port=DEVICE          the gate port for this start (/dev/ttyUSB0, ...);\n"
    "                         --port=simulated runs without gates\n"
    "  --default-port=DEVICE  the gate port when neither --port nor the settings file\n"
    "                         names one (otherwise /dev/ttyS0)\n"
    "  --data-folder          work in ~/Zelvora, made on first use: competitor lists are\n"
    "                         read and history files written there (otherwise the folder\n"
    "                         it is started in)\n"
    "  -h, --help             show this text and end\n"
    "  -v, --version          show the version and end\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/zelvora.ini (default ~/.config/zelvora.ini). Its [Broker]\n"
    "section (URL=mqtt://host:port, Course, User, PasswordFile) sends every result to an\n"
    "MQTT broker as well.\n"
    "\n"
    "Live results: on by default, a results page for browsers at http://127.0.0.1:8088/\n"
    "(this computer only; /overlay for a streaming program). The [Web] section (Enabled,\n"
    "Port, Network=1 for the local network, Address) or the \"Live results\" group of the\n"
    "Settings page changes it, from the next start.\n";

}  // namespace

int main(int argc, char** argv) {
  if (zelvora::AnswerHelpOrVersion(argc, argv, kHelp, "zelvora " ZELVORA_VERSION "\n")) return 0;
  QApplication app(argc, argv);
  // The menu entry's id: the desktop links the window to its entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.zelvora.Zelvora"));
  using namespace zelvora;

  std::string portOverride;
  // The device when neither --port= nor the settings file names one: the start script's
  // demo runs on the simulated port until the user chooses a device.
  std::string portFallback = kDefaultGateDevice;
  bool dataFolder = false;
  std::vector<std::string> unknown;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) {
    if (arg.startsWith(QLatin1String("--port="))) {
      portOverride = arg.mid(7).toStdString();
    } else if (arg.startsWith(QLatin1String("--default-port=")) && arg.size() > 15) {
      portFallback = arg.mid(15).toStdString();
    } else if (arg == QLatin1String("--data-folder")) {
      dataFolder = true;
    } else {
      unknown.push_back(arg.toStdString());
    }
  }
  MessageBoxReporter reporter;
  for (const std::string& arg : unknown) reporter.ShowErrorBox("Unknown option " + arg);

  try {
    // Before anything reads the working folder: from here on it is the data folder.
    if (dataFolder) EnterDataFolder(DataFolderPath());
    // One clock stamps the gate edges and times the runs.
    SystemClock clock;
    WindowServices services;
    services.clock = &clock;
    services.wallClock = &clock;
    services.reporter = &reporter;
    services.settingsPath = SettingsFilePath();
    services.workingFolder = QDir::currentPath().toStdString();
    // The one reading of the settings file: the port, the broker, the live results and the
    // window all take theirs from it.
    const IniProfile settingsFile(services.settingsPath);
    const std::string portName = GatePortName(portOverride, settingsFile, portFallback);
    SettingsModel settings;
    settings.Load(settingsFile);
    services.settings = &settings;
    const SettingsForm& stored = settings.Form();
#ifdef ZELVORA_HAVE_RTKIT
    // For the watcher's real-time priority where the user may not take it.
    RtkitGrant rtkit;
    RealtimeGrant* grant = &rtkit;
#else
    RealtimeGrant* grant = nullptr;
#endif
    // The Settings page may put another port in its place while the program runs.
    SwitchableGatePort port(portName, [&clock, grant](const std::string& name) {
      return MakeGatePort(name, clock, grant);
    });
    services.port = &port;
    services.portChooser = &port;
    DBusResultFeed feed(FeedServiceName(QCoreApplication::applicationFilePath().toStdString()));
    services.feed = &feed;
    SystemProcessStarter starter;
    services.starter = &starter;

    // Results to a broker when the settings name one. The session's start names its runs'
    // topics, so a later start never overwrites them.
    std::unique_ptr<MqttPublisher> broker;
    {
      MqttPublisherOptions options;
      options.settings = BrokerSettingsOf(stored);
      if (!options.settings.url.empty()) {
        options.session = BrokerSessionId(std::chrono::system_clock::now());
        options.separators = SystemSeparators();
        // Read before the window recovers them: runs the outbox lacks are sent from there.
        options.journalDirectory = Journal::DefaultDirectory();
        broker = std::make_unique<MqttPublisher>(std::move(options));
        services.sinks.push_back(broker.get());
        services.links.push_back(broker.get());
        if (!broker->SettingsError().empty()) reporter.ShowErrorBox(broker->SettingsError());
      }
    }

    // The live results page, on its own thread; a port it cannot have is told on the
    // Diagnostics page, and the program runs without it.
    LiveResultsOptions webOptions;
    webOptions.port = static_cast<std::uint16_t>(stored.webPort.position);
    webOptions.network = stored.webNetwork;
    webOptions.address = stored.webAddress;
    webOptions.separators = SystemSeparators();
    webOptions.settings = &settings;
    LiveResults live(webOptions);
    services.liveResults = &live;
    services.links.push_back(&live);
    if (stored.webEnabled && live.Start()) services.sinks.push_back(&live);

    services.journalDirectory = Journal::DefaultDirectory();
    std::unique_ptr<Journal> journal;
    try {
      journal = std::make_unique<Journal>(services.journalDirectory, services.workingFolder);
      services.journal = journal.get();
    } catch (const std::exception& e) {
      reporter.ShowErrorBox(std::string(e.what()) + " (runs are not journaled)");
    }

    std::unique_ptr<TForm1> form;
    try {
      form = std::make_unique<TForm1>(services);
    } catch (...) {
      // The program does not run: its journal holds nothing and must not outlive it.
      if (journal) journal->Retire();
      throw;
    }
    TForm1& window = *form;
    // The live results read the day's runs where the course keeps them.
    live.SetRuns(window.course().Measurements());
    // From here on a logout, Ctrl-C or hang-up closes the window as its close box does.
    CloseOnSignals closeOnSignals(window);
    if (QScreen* screen = window.screen()) {
      QRect frame = window.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window.move(frame.topLeft());
    }
    window.show();
    return app.exec();
  } catch (const std::exception& e) {
    // The program does not run: told, and a failure to whoever started it.
    reporter.ShowErrorBox(e.what());
  }
  return 1;
}
