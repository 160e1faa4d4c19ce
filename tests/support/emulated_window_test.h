// The real window on the real serial layer under the gate-port emulator, in a home of its own:
// the fixture of the tests that drive the window through the gate lines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gate_emulator_client.h"
#include "main_window.h"
#include "posix_serial_port.h"
#include "settings.h"
#include "window_services.h"

namespace zelvora::test {

class EmulatedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvora-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    setenv("XDG_STATE_HOME", root_.c_str(), 1);
    services_.reporter.onBox = [this](const std::string& text) { boxes_.push_back(text); };
    emu_.Replug();
    emu_.Support(true, true);
  }
  void TearDown() override {
    form_.reset();
    port_.reset();
    std::filesystem::remove_all(root_);
  }

  // Writes the settings file, opens the emulator's port (`prepare` may set it up first) and
  // shows the window, without "Auto arm": the test arms.
  template <typename Prepare>
  TForm1& Show(const std::string& settings, Prepare prepare) {
    std::ofstream(SettingsFilePath()) << settings;
    port_ = std::make_unique<PosixSerialPort>(GateEmulator::Device());
    WindowServices services = services_.For(*port_, root_);
    prepare(*port_, services);
    form_ = MakeWindow(services);
    form_->CheckBox1->setChecked(false);
    form_->show();
    QCoreApplication::processEvents();
    return *form_;
  }

  // Runs the GUI thread's events until pred holds; the deadline is generous for a busy machine.
  template <typename Pred>
  bool Until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(2);
    }
    return true;
  }

  std::string root_;
  GateEmulator emu_;
  WindowTestServices services_;
  std::unique_ptr<PosixSerialPort> port_;
  WindowUnderTest form_;
  std::vector<std::string> boxes_;
};

}  // namespace zelvora::test
