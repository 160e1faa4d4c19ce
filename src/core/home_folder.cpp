/*
 * Works out the home folder anew on each call, with no caching between calls.
 */
#include "home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zelvora {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // An unknown user id gives no entry, so the entry and its folder are both checked before use.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return ".";
}

}  // namespace zelvora
