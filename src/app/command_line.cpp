#include "command_line.h"

#include <cstdio>
#include <string_view>

namespace zelvora {

bool AnswerHelpOrVersion(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(
          "Usage: zelvora [--port=DEVICE]\n"
          "Times runs through a two-gate course: the entry gate on DSR, the exit gate on CTS\n"
          "of a serial port.\n"
          "\n"
          "  --port=DEVICE  the gate port (default: Port in zelvora.ini, else /dev/ttyS0);\n"
          "                 --port=simulated works the course from the window alone\n"
          "  -h, --help     show this text and end\n"
          "  -v, --version  show the version and end\n",
          stdout);
      return true;
    }
    if (arg == "--version" || arg == "-v") {
      std::fputs("zelvora " ZELVORA_VERSION "\n", stdout);
      return true;
    }
  }
  return false;
}

}  // namespace zelvora
