// The window with a gate port that does not open: it opens all the same, the port shown as not
// open, takes the port chosen on the Settings page at once, and opens an adapter plugged in later
// by itself. On the real serial layer under the gate-port emulator.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "emulated_window_test.h"
#include "gate_emulator_client.h"
#include "gate_errors.h"
#include "main_window.h"
#include "make_gate_port.h"
#include "measurement.h"
#include "switchable_gate_port.h"
#include "widgets.h"

namespace zelvora {
namespace {

using test::GateEmulator;

constexpr std::int64_t kMs = 1'000'000;
const std::string kMissing = "/dev/zelvora-no-such-port";

class GatePortWindowTest : public test::EmulatedWindowTest {
 protected:
  void SetUp() override {
    EmulatedWindowTest::SetUp();
    emu_.Set(false, false);
  }
  void TearDown() override {
    form_.reset();
    portInUse_.reset();
    EmulatedWindowTest::TearDown();
  }

  // The window on the port the program would make for `name`, as the program builds it.
  TForm1& Show(const std::string& name, bool useRts = false) {
    std::ofstream(SettingsFilePath())
        << "[Settings]\nAutoSave=0\n[Hardware]\nUse RTS=" << (useRts ? 1 : 0) << "\n";
    portInUse_ = std::make_unique<SwitchableGatePort>(
        name, [](const std::string& chosen) { return MakeGatePort(chosen); });
    WindowServices services = services_.For(*portInUse_, root_);
    services.portChooser = portInUse_.get();
    // No machine's devices in the drop-down: what is typed is what is chosen.
    services.devRoot = root_ + "/dev";
    std::filesystem::create_directory(services.devRoot);
    form_ = test::MakeWindow(services);
    form_->CheckBox1->setChecked(false);  // the test arms
    form_->show();
    QCoreApplication::processEvents();
    return *form_;
  }

  // Types a device into the Settings page's drop-down and confirms it, as the operator does.
  void Choose(TForm1& form, const std::string& device) {
    form.PageControl1->setCurrentIndex(1);
    QLineEdit* edit = form.PortComboBox->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(device));
    QTest::keyClick(edit, Qt::Key_Return);
  }

  std::string PortBar(const TForm1& form) const {
    return form.StatusBar1->portText().toStdString();
  }

  // One run through the emulated gates; its time is the edge-to-edge interval.
  void ExpectARunTimed(TForm1& form) {
    const std::size_t runs = form.course().Measurements().size();
    form.Button1Click();  // ARM
    ASSERT_TRUE(emu_.Get().dtr);
    ASSERT_TRUE(emu_.WatcherWaits());
    const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
    const auto applied = emu_.Run({{entry, {}, true},
                                   {entry + 3 * kMs, {}, false},
                                   {entry + 234 * kMs, true, {}},
                                   {entry + 237 * kMs, false, {}}});
    ASSERT_TRUE(Until([&] { return form.course().Measurements().size() == runs + 1; }));
    // Room for a watcher woken late on a busy machine; the benchmarks show the precision.
    EXPECT_NEAR(form.course().Measurements().back()->RawTimeMs(), (applied[2] - applied[0]) / kMs,
                100);
  }

  std::unique_ptr<SwitchableGatePort> portInUse_;
};

TEST_F(GatePortWindowTest, APortThatDoesNotOpenIsToldAndTheOneChosenOnTheSettingsPageIsUsed) {
  const int opens = emu_.Get().opens;
  TForm1& form = Show(kMissing);
  // The box as ever, with the way to work without gates below it; nothing else is told.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], GateOpenErrorText(kMissing, ENOENT) + "\n" + kWithoutGatesHint);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(PortBar(form), "Port: " + kMissing + " not open");
  EXPECT_EQ(form.GatePortInfo->text().toStdString(),
            "In use: " + kMissing + ", not open\n" + GateOpenErrorText(kMissing, ENOENT));
  // The course is set up as ever; only no gate can reach it.
  EXPECT_EQ(form.course().State(), msArmed);

  Choose(form, GateEmulator::Device());
  const std::string device = GateEmulator::Device();
  ASSERT_TRUE(Until([&] { return PortBar(form) == "Port: " + device + " open"; })) << PortBar(form);
  EXPECT_EQ(emu_.Get().opens, opens + 1);
  EXPECT_TRUE(emu_.Get().dtr) << "the course is ARMED";
  ExpectARunTimed(form);
  EXPECT_EQ(boxes_.size(), 1u);

  // One that does not open in its place: told, the one before let go, the window goes on.
  Choose(form, "/dev/null");
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], GateOpenErrorText("/dev/null", ENOTTY) + "\n" + kWithoutGatesHint);
  EXPECT_EQ(PortBar(form), "Port: /dev/null not open");
  const auto lines = emu_.Get();
  EXPECT_EQ(lines.openFds, 0);
  EXPECT_FALSE(lines.dtr);

  // Back to the gates, then to the simulated port from the list.
  Choose(form, device);
  ASSERT_TRUE(Until([&] { return PortBar(form) == "Port: " + device + " open"; }));
  ExpectARunTimed(form);
  form.PortComboBox->setCurrentIndex(form.PortComboBox->findData(QStringLiteral("simulated")));
  emit form.PortComboBox->activated(form.PortComboBox->currentIndex());
  EXPECT_EQ(PortBar(form), "Port: simulated");
  EXPECT_EQ(emu_.Get().openFds, 0);
  EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(GatePortWindowTest, AnAdapterPluggedInAfterTheStartIsOpenedByItselfWithTheCourseLines) {
  const std::string device = GateEmulator::Device();
  emu_.Unplug();
  TForm1& form = Show(device, true);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], GateOpenErrorText(device, ENOENT) + "\n" + kWithoutGatesHint);
  EXPECT_EQ(PortBar(form), "Port: " + device + " not open");
  const int opens = emu_.Get().opens;

  emu_.Replug();
  ASSERT_TRUE(Until([&] { return PortBar(form) == "Port: " + device + " open"; })) << PortBar(form);
  const auto lines = emu_.Get();
  EXPECT_EQ(lines.opens, opens + 1);
  EXPECT_TRUE(lines.dtr) << "ARMED since the start";
  EXPECT_TRUE(lines.rts) << "Use RTS=1";
  EXPECT_TRUE(form.GatePortInfo->text().startsWith(
      QString::fromStdString("In use: " + device + ", open\nGate port " + device + " opened; ")))
      << form.GatePortInfo->text().toStdString();
  ExpectARunTimed(form);
  EXPECT_EQ(boxes_.size(), 1u);
}

}  // namespace
}  // namespace zelvora
