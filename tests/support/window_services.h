// What a window needs besides its port, for tests and benchmarks: the system clock, a feed
// nobody listens to, a monitor starter that only records and boxes that only report; and the
// window built with its course as the program builds it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clock.h"
#include "course_window.h"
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

// The window with its course, held as a test holds the window alone: `->`, `*`, reset().
class WindowUnderTest {
 public:
  WindowUnderTest() = default;
  explicit WindowUnderTest(const WindowServices& services)
      : program_(std::make_unique<CourseWindow>(services)) {}
  WindowUnderTest& operator=(std::unique_ptr<CourseWindow> program) {
    program_ = std::move(program);
    return *this;
  }
  TForm1* get() const { return program_ ? &program_->window() : nullptr; }
  TForm1* operator->() const { return get(); }
  TForm1& operator*() const { return *get(); }
  explicit operator bool() const { return program_ != nullptr; }
  void reset() { program_.reset(); }
  CourseApp& app() const { return program_->app(); }

 private:
  std::unique_ptr<CourseWindow> program_;
};

// Builds the course and its window on `services`, as the program does.
inline std::unique_ptr<CourseWindow> MakeWindow(const WindowServices& services) {
  return std::make_unique<CourseWindow>(services);
}

}  // namespace zelvora::test
