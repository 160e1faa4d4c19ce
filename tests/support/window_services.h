// What a window needs besides its port, for tests and benchmarks: the system clock, a feed
// nobody listens to, a monitor starter that only records and boxes that only report.
#pragma once

#include <functional>
#include <string>

#include "clock.h"
#include "error_box.h"
#include "main_window.h"
#include "process_starter.h"
#include "result_feed.h"
#include "settings.h"

namespace zelvora::test {

// Hands each box's text, as the box would show it, to `onBox` instead of the screen.
class RecordingReporter final : public ErrorReporter {
 public:
  void ShowErrorBox(const std::string& message) override { Box(ErrorBoxText(message)); }
  void ShowErrorNotice(const std::string& message) override { Box(ErrorBoxText(message)); }
  void ShowMessageBox(const std::string& message) override { Box(message); }
  std::function<void(const std::string& text)> onBox;

 private:
  void Box(const std::string& text) {
    if (onBox) onBox(text);
  }
};

struct WindowTestServices {
  SystemClock clock;
  NullResultFeed feed;
  SimulatedProcessStarter starter;
  RecordingReporter reporter;

  WindowServices For(GatePort& port, const std::string& workingFolder,
                     const std::string& settingsPath = SettingsFilePath()) {
    WindowServices s;
    s.port = &port;
    s.feed = &feed;
    s.starter = &starter;
    s.clock = &clock;
    s.wallClock = &clock;
    s.reporter = &reporter;
    s.settingsPath = settingsPath;
    s.workingFolder = workingFolder;
    return s;
  }
};

}  // namespace zelvora::test
