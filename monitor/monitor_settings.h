// What the monitor takes from the settings file it shares with the timing program.
#pragma once

#include <string>

namespace zelvora {

// The detail line's separator ("Settings", "LogSeparator", default ","), read afresh from
// the settings file on each call: the timing program writes the file when it closes.
std::string ReadLogSeparator();

}  // namespace zelvora
