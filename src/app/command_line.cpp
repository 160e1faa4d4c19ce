/*
 * Answers help and version before any window exists and sorts the remaining arguments into the
 * options both programs share. It also makes the data folder under the home folder the working
 * folder, creating that folder when it is absent.
 */
#include "command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "home_folder.h"

namespace zelvora {

bool AnswerHelpOrVersion(int argc, const char* const* argv, std::string_view help,
                         std::string_view version) {
  // The first help or version argument found is answered; any later one is ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view* answer = nullptr;
    if (arg == "--help" || arg == "-h") {
      answer = &help;
    } else if (arg == "--version" || arg == "-v") {
      answer = &version;
    }
    if (answer != nullptr) {
      std::fwrite(answer->data(), 1, answer->size(), stdout);
      std::fflush(stdout);
      return true;
    }
  }
  return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    if (arg.rfind("--port=", 0) == 0) {
      line.portOverride = arg.substr(7);
    } else if (arg.rfind("--default-port=", 0) == 0 && arg.size() > 15) {
      line.portFallback = arg.substr(15);
    } else if (arg == "--data-folder") {
      line.dataFolder = true;
    } else {
      line.unknown.push_back(arg);
    }
  }
  return line;
}

std::string DataFolderPath() {
  return HomeFolder() + "/Zelvora";
}

void EnterDataFolder(const std::string& path) {
  // mkdir creates nothing through a link at the name; an existing folder, or a link the user
  // made to one, is entered as it is.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw std::runtime_error("Cannot create the data folder " + path + ": " + std::strerror(errno));
  }
  if (::chdir(path.c_str()) != 0) {
    throw std::runtime_error("Cannot use the data folder " + path + ": " + std::strerror(errno));
  }
}

}  // namespace zelvora
