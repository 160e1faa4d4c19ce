// What every benchmark that runs the real window sets up first.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "window_services.h"

namespace zelvora::bench {

// A fresh folder under /tmp as HOME and as the config and state folders, so that settings,
// journals and history files of a benchmark never touch the user's own. "" when it cannot be
// made.
inline std::string MakeBenchHome() {
  char pattern[] = "/tmp/zelvora-bench-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  setenv("HOME", pattern, 1);
  setenv("XDG_CONFIG_HOME", pattern, 1);
  setenv("XDG_STATE_HOME", pattern, 1);
  return pattern;
}

// Error boxes go to stderr: a benchmark has nobody to click them away, and a figure taken
// beside an error must show it.
inline void PrintErrorBoxes(test::WindowTestServices& base) {
  base.reporter.onBox = [](const std::string& text) {
    std::fprintf(stderr, "error box: %s\n", text.c_str());
  };
}

}  // namespace zelvora::bench
