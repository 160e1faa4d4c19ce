// The program's own name, as the error box's title and the result feed's service use it.
#pragma once

#include <string>

namespace zelvora {

// The program file's name without its folder, up to the first full stop:
// "/usr/bin/zelvora" -> "zelvora", "zelvora.bin" -> "zelvora".
std::string ProgramStem(const std::string& programPath);

// The program's title: its stem with every letter after the first in lower case
// ("ZELVORA.bin" -> "Zelvora", "zelvora" -> "zelvora").
std::string ApplicationTitle(const std::string& programPath);

}  // namespace zelvora
