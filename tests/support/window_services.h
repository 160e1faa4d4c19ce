// What a window needs besides its port, for tests and benchmarks: the system clock, a feed
// nobody listens to and a monitor starter that only records.
#pragma once

#include <string>

#include "clock.h"
#include "main_window.h"
#include "process_starter.h"
#include "result_feed.h"
#include "settings.h"

namespace zelvora::test {

struct WindowTestServices {
  SystemClock clock;
  NullResultFeed feed;
  SimulatedProcessStarter starter;

  WindowServices For(GatePort& port, const std::string& workingFolder,
                     const std::string& settingsPath = SettingsFilePath()) {
    WindowServices s;
    s.port = &port;
    s.feed = &feed;
    s.starter = &starter;
    s.clock = &clock;
    s.settingsPath = settingsPath;
    s.workingFolder = workingFolder;
    return s;
  }
};

}  // namespace zelvora::test
