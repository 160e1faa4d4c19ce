// What both programs answer before any window exists, so that it works without a display, and
// the data folder the timing program works in when the menu or the start script starts it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace zelvora {

// Prints `help` or `version` on standard output when the command line asks for one (-h,
// --help, -v, --version); true when the program should end there. Every other option is left
// to the program.
bool AnswerHelpOrVersion(int argc, const char* const* argv, std::string_view help,
                         std::string_view version);

// The options both programs take besides help and version.
struct CommandLine {
  std::string portOverride;  // --port=DEVICE: the gate port for this start
  // --default-port=DEVICE: the device when neither --port= nor the settings file names one.
  std::string portFallback = kDefaultGateDevice;
  bool dataFolder = false;           // --data-folder
  std::vector<std::string> unknown;  // every other argument, to be told
};
// `args` without the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// `~/Zelvora`: competitor lists are read and history files written there.
std::string DataFolderPath();

// Makes `path` the working folder, creating it (one level, never through a link) when it does
// not exist; throws with a message naming the folder when either fails.
void EnterDataFolder(const std::string& path);

}  // namespace zelvora
