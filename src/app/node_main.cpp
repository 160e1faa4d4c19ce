// The headless gate node: the whole course with no window and no display, on the same settings
// file and options as the window program. The desk follows it through the live results page or
// the broker; its log is standard error.
#include <QCoreApplication>
#include <exception>
#include <string>
#include <vector>

#include "close_on_signals.h"
#include "command_line.h"
#include "course_app.h"
#include "datetime.h"
#include "live_results.h"
#include "node_view.h"
#include "program_parts.h"

namespace {

constexpr char kHelp[] =
    "Usage: zelvora-node [OPTION]...\n"
    "Times runs through a two-gate course with no window: the entry gate on DSR, the exit\n"
    "gate on CTS of a serial port. One line per run and per change of state or health goes\n"
    "to standard error; SIGTERM, SIGINT or SIGHUP end it as the window's close does.\n"
    "\n"
    "  --port=DEVICE          the gate port for this start (/dev/ttyUSB0, ...);\n"
    "                         --port=simulated runs without gates\n"
    "  --default-port=DEVICE  the gate port when neither --port nor the settings file\n"
    "                         names one (otherwise /dev/ttyS0)\n"
    "  --data-folder          work in ~/Zelvora, made on first use: history files are\n"
    "                         written there (otherwise the folder it is started in)\n"
    "  -h, --help             show this text and end\n"
    "  -v, --version          show the version and end\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/zelvora.ini (default ~/.config/zelvora.ini), as the window\n"
    "program's. Runs have no names. Results go to the live results page (the [Web]\n"
    "section; Network=1 for the local network), to an MQTT broker (the [Broker] section)\n"
    "and to the desktop feed where a session bus exists.\n";

}  // namespace

int main(int argc, char** argv) {
  if (zelvora::AnswerHelpOrVersion(argc, argv, kHelp, "zelvora-node " ZELVORA_VERSION "\n")) {
    return 0;
  }
  QCoreApplication app(argc, argv);
  using namespace zelvora;

  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());
  const CommandLine line = ParseCommandLine(args);
  const LogSink log = StderrLog();
  LogReporter reporter(log);
  for (const std::string& arg : line.unknown) reporter.ShowErrorBox("Unknown option " + arg);

  try {
    // Before anything reads the working folder: from here on it is the data folder.
    if (line.dataFolder) EnterDataFolder(DataFolderPath());
    ProgramParts parts(line, reporter, ProgramParts::Feed::OnSessionBus);
    const CourseAppParts course = parts.Parts();
    NodeView view(log, SystemSeparators().decimal);
    // No competitor list: runs have empty names, as with "Use Names" cleared.
    CourseApp root(course, view, {});
    // The live results read the day's runs where the course keeps them.
    parts.Live().SetRuns(root.course().Measurements());
    view.Follow(root, {course.links.begin(), course.links.end()});
    // A stop of the service, Ctrl-C or a hang-up closes the course as the window's close does,
    // from the start on: one that comes during the start is taken once the loop runs.
    CloseOnSignals closeOnSignals([&root] { root.Close(); });
    try {
      root.Start();
    } catch (...) {
      parts.RetireJournal();
      throw;
    }
    const int code = app.exec();
    root.Close();
    log("closed");
    return code;
  } catch (const std::exception& e) {
    // The node does not run: told, and a failure to whoever started it.
    reporter.ShowErrorBox(e.what());
  }
  return 1;
}
