/*
 * Cuts a program path down to its name: the folder and everything from the first full stop are
 * dropped, and the title lowers every character after the first.
 */
#include "program_name.h"

#include "ascii.h"

namespace zelvora {

std::string ProgramStem(const std::string& programPath) {
  const auto slash = programPath.find_last_of('/');
  std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  // With no full stop the whole name is kept; a name starting with one gives an empty stem.
  return name.substr(0, name.find('.'));
}

std::string ApplicationTitle(const std::string& programPath) {
  std::string name = ProgramStem(programPath);
  for (std::size_t i = 1; i < name.size(); ++i) name[i] = Lower(name[i]);
  return name;
}

}  // namespace zelvora
