// The user's home folder: one rule for every file of the user's own (settings, journals).
#pragma once

#include <string>

namespace zelvora {

// `$HOME` when it is set and not empty, else the home that the password database gives the
// user, else the current folder.
std::string HomeFolder();

}  // namespace zelvora
