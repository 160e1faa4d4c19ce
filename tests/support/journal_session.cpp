// A scripted session of the real window, for tests that kill it: the window on a simulated
// gate port with a real journal, driven by commands read from stdin, one a line:
//   run <ms>       a run of exactly <ms> through the gate handlers, then "ARM"
//   missed         an entry, then "MISSED", then "ARM"
//   penalty        "PENALTY"
//   remark <text>  <text> (the rest of the line) into the newest run's remark cell
//   close          the operator's close; the program then ends
// Each command is answered once it is done with "ok <runs>" on stdout. Message and error boxes
// are printed as "box <text>", and "ready" follows the start-up. End of input ends the
// program without a close, leaving the journal as a crash would (but with all of it synced).
//
// Usage: journal_session <state folder> <working folder> <settings folder>
#include <stdlib.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "clock.h"
#include "error_box.h"
#include "journal.h"
#include "main_window.h"
#include "measurement_model.h"
#include "process_starter.h"
#include "result_feed.h"
#include "simulated_gate_port.h"
#include "widgets.h"
#include "window_services.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal_session <state folder> <working folder> <settings>\n");
    return 2;
  }
  setenv("XDG_CONFIG_HOME", argv[3], 1);
  QApplication app(argc, argv);
  using namespace zelvora;
  SimulatedGatePort port;
  test::WindowTestServices base;
  base.reporter.onBox = [](const std::string& text) {
    std::string flat = text;
    for (char& c : flat) {
      if (c == '\n') c = ' ';
    }
    Say("box " + flat);
  };
  WindowServices services = base.For(port, argv[2]);
  services.journalDirectory = argv[1];
  Journal journal(services.journalDirectory, services.workingFolder);
  services.journal = &journal;

  CourseWindow program(services);
  TForm1& form = program.window();
  form.show();
  QApplication::processEvents();
  Say("ready");

  for (std::string line; std::getline(std::cin, line);) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument =
        line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "run") {
      const std::int64_t t0 = base.clock.NowNs();
      form.ComPort1DSRChange(t0);
      form.ComPort1CTSChange(t0 + std::stoll(argument) * 1'000'000);
      form.Button1Click();
    } else if (command == "missed") {
      form.ComPort1DSRChange(base.clock.NowNs());
      form.Button3Click();
      form.Button1Click();
    } else if (command == "penalty") {
      form.Button4Click();
    } else if (command == "remark") {
      QAbstractItemModel* model = form.StringGrid1->model();
      model->setData(model->index(0, MeasurementModel::kRemarkColumn),
                     QString::fromUtf8(argument.c_str()), Qt::EditRole);
    } else if (command == "close") {
      form.close();
      Say("closed");
      return 0;
    } else {
      Say("unknown " + line);
      continue;
    }
    QApplication::processEvents();
    Say("ok " + std::to_string(form.course().Measurements().size()));
  }
  return 0;
}
