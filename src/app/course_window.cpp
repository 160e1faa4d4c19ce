/*
 * Composes the window program: when no reporter or settings are given, owned ones are made here,
 * the window is built on the same settings, clocks and reporter as the course, and the course is
 * built with the window as its view and the window's selected name as each run's name.
 */
#include "course_window.h"

#include "error_box.h"
#include "profile.h"

namespace zelvora {

CourseWindow::CourseWindow(const WindowServices& services) {
  // The course takes its own parts; the window's own are read from `services` below.
  CourseAppParts parts = services;  // NOLINT(cppcoreguidelines-slicing)
  if (!parts.reporter) {
    ownReporter_ = std::make_unique<MessageBoxReporter>();
    parts.reporter = ownReporter_.get();
  }
  if (!parts.settings) {
    ownSettings_ = std::make_unique<SettingsModel>();
    ownSettings_->Load(IniProfile(parts.settingsPath));
    parts.settings = ownSettings_.get();
  }
  WindowParts view;
  view.settings = parts.settings;
  view.clock = parts.clock;
  view.wallClock = parts.wallClock;
  view.reporter = parts.reporter;
  view.starter = services.starter;
  view.workingFolder = parts.workingFolder;
  view.feed = parts.feed;
  view.links.assign(parts.links.begin(), parts.links.end());
  view.liveResults = services.liveResults;
  view.devRoot = services.devRoot;
  view.sysfsRoot = services.sysfsRoot;
  window_ = std::make_unique<TForm1>(view);
  TForm1* window = window_.get();
  app_ = std::make_unique<CourseApp>(parts, *window, [window] { return window->SelectedName(); });
  // The window is attached to the course and its timers before Start(), which opens the port and
  // runs the start-up.
  window->Attach(*app_, app_->MaxMeasureTimer(), app_->QuickReloadTimer());
  app_->Start();
}

CourseWindow::~CourseWindow() {
  // View before course, explicitly: the course outlives the window that was attached to it.
  window_.reset();
  app_.reset();
}

}  // namespace zelvora
