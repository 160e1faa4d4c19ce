// --help and --version are answered on standard output before any window exists, so they work
// without a display; every other option is left to the program.
#pragma once

namespace zelvora {

// Prints the help or the version text when the command line asks for one; true when the
// program should end there.
bool AnswerHelpOrVersion(int argc, const char* const* argv);

}  // namespace zelvora
