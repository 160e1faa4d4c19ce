// A main window on simulated hardware, in private folders under /tmp: the settings file lives in
// its own XDG_CONFIG_HOME, competitor lists and history files in its own working folder, and
// error boxes are recorded instead of shown.
#pragma once

#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock.h"
#include "error_box.h"
#include "journal.h"
#include "main_window.h"
#include "process_starter.h"
#include "result_feed.h"
#include "settings.h"
#include "simulated_gate_port.h"
#include "window_services.h"

namespace zelvora::testing {

class WindowFixture {
 public:
  WindowFixture() {
    char pattern[] = "/tmp/zelvora-gui-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    std::filesystem::create_directory(ConfigFolder());
    std::filesystem::create_directory(WorkingFolder());
    // Nothing may reach the real home, whatever reads the environment.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigFolder().c_str(), 1);
    base.reporter.onBox = [this](const std::string& text) { errors.push_back(text); };
  }
  ~WindowFixture() {
    form.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;

  std::string ConfigFolder() const { return root_ + "/config"; }
  std::string JournalFolder() const { return root_ + "/state"; }
  // A journal for the next Start(), as the program makes one.
  Journal& StartJournal() {
    journal = std::make_unique<Journal>(JournalFolder(), WorkingFolder());
    return *journal;
  }
  std::string WorkingFolder() const { return root_ + "/work"; }
  std::string SettingsPath() const { return SettingsFilePath(); }

  void WriteSettings(const std::string& text) const { WriteBytes(SettingsPath(), text); }
  void WriteWorkFile(const std::string& name, const std::string& bytes) const {
    WriteBytes(WorkingFolder() + "/" + name, bytes);
  }
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Names of the working folder's entries, sorted.
  std::vector<std::string> WorkNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(WorkingFolder())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Builds the window (after any settings and competitor files were written) and shows it.
  TForm1& Start() {
    form.reset();
    port = std::make_unique<SimulatedGatePort>();
    feed = std::make_unique<NullResultFeed>();
    WindowServices services = base.For(*port, WorkingFolder(), SettingsPath());
    services.feed = feed.get();  // a fresh feed per start
    services.links = links;
    services.sinks = sinks;
    services.eventDesk = eventDesk;
    if (reporter) services.reporter = reporter;
    if (settings) services.settings = settings;
    if (journal) {
      services.journal = journal.get();
      services.journalDirectory = JournalFolder();
    }
    form = test::MakeWindow(services);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) throw std::runtime_error("window not exposed");
    return *form;
  }

  // Closes the window as the operator does; its runs stay readable until the next Start().
  void Close() { form->close(); }

  // One run with an exact time, through the gate handlers, from ARMED.
  void Run(std::int64_t ms) {
    const std::int64_t t0 = clock.NowNs();
    form->ComPort1DSRChange(t0);
    form->ComPort1CTSChange(t0 + ms * 1'000'000);
  }
  // A run, then "ARM" so that the next run can follow at once.
  void RunAndArm(std::int64_t ms) {
    Run(ms);
    form->Button1Click();
  }

  // A click inside the box, as the operator gives it.
  static void ClickBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }

  const std::vector<std::unique_ptr<TMeasurement>>& Runs() const {
    return form->course().Measurements();
  }
  std::string State() const { return form->StatusText(1); }

  std::vector<std::string> errors;
  ErrorReporter* reporter = nullptr;  // for the next Start(); none: boxes go to `errors`
  std::vector<LinkStatus*> links;     // for the next Start()
  std::vector<ResultSink*> sinks;     // for the next Start(), after the feed
  SettingsModel* settings = nullptr;  // for the next Start(); none: the window reads the file
  bool eventDesk = false;             // for the next Start(): the course keeps events
  test::WindowTestServices base;
  SystemClock& clock = base.clock;
  std::unique_ptr<SimulatedGatePort> port;
  std::unique_ptr<NullResultFeed> feed;
  std::unique_ptr<Journal> journal;  // outlives the window, as in the program
  test::WindowUnderTest form;

 private:
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  std::string root_;
};

}  // namespace zelvora::testing
