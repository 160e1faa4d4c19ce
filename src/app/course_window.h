// The window program's course: the root composed on the given parts, with the main window as
// its view. The program's entry point and the window tests build it the same way.
#pragma once

#include <memory>
#include <string>

#include "course_app.h"
#include "live_results_status.h"
#include "main_window.h"

namespace zelvora {

class ProcessStarter;

/// @brief What the window program is built on: the course's parts and the window's own.
/// A `reporter` of none: the message boxes on the screen. A `settings` of none: a model of the
/// window's design values, read from `settingsPath` here.
struct WindowServices : CourseAppParts {
  ProcessStarter* starter = nullptr;  // "Start Monitor"
  // The live results server, one of the links as well: its address and QR code.
  LiveResultsStatus* liveResults = nullptr;
  // Where the port drop-down looks for serial devices and their adapters (fakes in tests).
  std::string devRoot = "/dev";
  std::string sysfsRoot = "/sys";
};

class CourseWindow {
 public:
  // Builds the window and the course, and runs the start-up; throws when the window cannot be
  // set up. A gate port that does not open is told, and the window opens with the port shown
  // as not open.
  explicit CourseWindow(const WindowServices& services);
  // The window goes first: the course outlives its view.
  ~CourseWindow();
  CourseWindow(const CourseWindow&) = delete;
  CourseWindow& operator=(const CourseWindow&) = delete;

  TForm1& window() { return *window_; }
  CourseApp& app() { return *app_; }

 private:
  std::unique_ptr<ErrorReporter> ownReporter_;
  std::unique_ptr<SettingsModel> ownSettings_;
  std::unique_ptr<CourseApp> app_;
  std::unique_ptr<TForm1> window_;
};

}  // namespace zelvora
