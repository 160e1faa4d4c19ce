// The entry point of the window program: the course on the real parts, with the main window as
// its view.
#include <QApplication>
#include <QScreen>
#include <memory>
#include <string>
#include <vector>

#include "close_on_signals.h"
#include "command_line.h"
#include "course_window.h"
#include "error_box.h"
#include "live_results.h"
#include "monitor_launcher.h"
#include "program_parts.h"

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

  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());
  const CommandLine line = ParseCommandLine(args);
  MessageBoxReporter reporter;
  for (const std::string& arg : line.unknown) reporter.ShowErrorBox("Unknown option " + arg);

  try {
    // Before anything reads the working folder: from here on it is the data folder.
    if (line.dataFolder) EnterDataFolder(DataFolderPath());
    ProgramParts parts(line, reporter, ProgramParts::Feed::Always);
    SystemProcessStarter starter;
    WindowServices services;
    static_cast<CourseAppParts&>(services) = parts.Parts();
    services.starter = &starter;
    services.liveResults = &parts.Live();
    services.eventDesk = true;
    std::unique_ptr<CourseWindow> program;
    try {
      program = std::make_unique<CourseWindow>(services);
    } catch (...) {
      parts.RetireJournal();
      throw;
    }
    TForm1& window = program->window();
    // The live results read the day's runs where the course keeps them.
    parts.Live().SetRuns(window.course().Measurements());
    // From here on a logout, Ctrl-C or hang-up closes the window as its close box does.
    CloseOnSignals closeOnSignals([&window] { window.close(); });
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
