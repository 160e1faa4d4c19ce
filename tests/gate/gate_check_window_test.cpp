// The window's view of the gate hardware, on the real serial layer under the emulator and a
// fake sysfs tree: the adapter on the Diagnostics page, the port drop-down following adapters
// plugged in and out, and the gate check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulated_window_test.h"
#include "fake_sysfs.h"
#include "gate_check_panel.h"
#include "gate_emulator_client.h"
#include "main_window.h"
#include "posix_serial_port.h"
#include "settings.h"
#include "window_services.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using test::FakeSysfs;
using test::GateEmulator;

constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;

std::string Tty() {
  return std::filesystem::path(GateEmulator::Device()).filename().string();
}

const FakeSysfs::Usb kFtdi{"ftdi_sio", "0403", "6001", "FT232R USB UART", "FTDI", 16, ""};
const FakeSysfs::Usb kAcm{"cdc_acm", "2341", "0043", "Uno", "", -1, "1ms"};

struct RecordedSound : EdgeSound {
  std::vector<GateLine>* played;
  explicit RecordedSound(std::vector<GateLine>* p) : played(p) {}
  std::string Open() override { return {}; }
  void Play(GateLine line) override { played->push_back(line); }
};

class GateCheckWindowTest : public test::EmulatedWindowTest {
 protected:
  void SetUp() override {
    EmulatedWindowTest::SetUp();
    emu_.Serial(false);
    emu_.Set(false, false);
  }
  void TearDown() override {
    EmulatedWindowTest::TearDown();
    emu_.Serial(false);
  }

  TForm1& Start() {
    return Show("[Settings]\nAutoSave=0\n",
                [this](PosixSerialPort& port, WindowServices& services) {
                  port.SetSysfsRoot(sys_.Root());
                  services.devRoot = sys_.Dev();
                  services.sysfsRoot = sys_.Root();
                });
  }

  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < form_->PortComboBox->count(); ++i) {
      items.push_back(form_->PortComboBox->itemText(i).toStdString());
    }
    return items;
  }

  FakeSysfs sys_;
};

TEST_F(GateCheckWindowTest, DiagnosticsPageShowsTheAdapterItsTimingAndWarnings) {
  struct Case {
    const char* name;
    FakeSysfs::Usb usb;
    bool lowLatency;  // the driver takes ASYNC_LOW_LATENCY
    std::vector<const char*> info;
    const char* warning;  // part of the warnings, "" for none
    bool notice;          // told in a box at open
  };
  const Case cases[] = {
      {"FTDI set to 1 ms",
       kFtdi,
       true,
       {"Adapter: FT232R USB UART (ftdi_sio, USB 0403:6001)",
        "Low latency: on (latency timer 1 ms)",
        "Edges: interrupt wait (TIOCMIWAIT), USB status every 1 ms", "Watcher: "},
       "",
       false},
      {"FTDI kept at 16 ms",
       kFtdi,
       false,
       {"Low latency: not set (latency timer 16 ms)", "USB status every 16 ms"},
       "each time can be off by up to 16 ms. Remedy:",
       false},
      {"CDC-ACM",
       kAcm,
       false,
       {"Adapter: Uno (cdc_acm, USB 2341:0043)"},
       "cannot report CTS",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSysfs sys;
    sys.AddUsb(Tty(), c.usb);
    emu_.Serial(c.lowLatency, c.lowLatency ? sys.LatencyFile(Tty()) : std::string());
    boxes_.clear();
    port_ = std::make_unique<PosixSerialPort>(GateEmulator::Device());
    port_->SetSysfsRoot(sys.Root());
    form_ = test::MakeWindow(services_.For(*port_, root_));
    QLabel* info = form_->GateAdapterInfo->Info;
    ASSERT_TRUE(Until([&] { return info->text().contains(QStringLiteral("Watcher")); }));
    for (const char* part : c.info) {
      EXPECT_TRUE(info->text().contains(QString::fromUtf8(part))) << info->text().toStdString();
    }
    const QString warnings = form_->GateAdapterInfo->Warnings->text();
    if (*c.warning == '\0') {
      EXPECT_TRUE(warnings.isEmpty()) << warnings.toStdString();
    } else {
      EXPECT_TRUE(warnings.contains(QString::fromUtf8(c.warning))) << warnings.toStdString();
    }
    const bool told = std::any_of(boxes_.begin(), boxes_.end(), [](const std::string& b) {
      return b.find("cannot report CTS: the exit gate") != std::string::npos;
    });
    EXPECT_EQ(told, c.notice);
    form_.reset();
    port_.reset();
  }
}

TEST_F(GateCheckWindowTest, PortDropDownFollowsAdaptersPluggedInAndOut) {
  sys_.AddUart("ttyS0");
  sys_.Plug("ttyS0");
  Start();
  const std::string dev = sys_.Dev();
  EXPECT_EQ(Items(),
            (std::vector<std::string>{dev + "/ttyS0: serial port (serial8250)", "simulated"}));

  sys_.AddUsb("ttyUSB0", kFtdi);
  sys_.Plug("ttyUSB0");
  const std::string ftdi = dev + "/ttyUSB0: FT232R USB UART (ftdi_sio)";
  ASSERT_TRUE(Until([&] { return Items().size() == 3; }, 30s));
  EXPECT_EQ(Items()[1], ftdi);

  // Chosen, it is stored as the device path.
  form_->PortComboBox->setCurrentIndex(1);
  emit form_->PortComboBox->activated(1);
  form_->WriteIniFile();
  std::ifstream in(SettingsFilePath());
  const std::string settings{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(settings.find("Port=" + dev + "/ttyUSB0\n"), std::string::npos) << settings;

  sys_.Unplug("ttyUSB0");
  ASSERT_TRUE(Until([&] { return Items().size() == 2; }, 30s));
  // The choice stays, as a path, for an adapter that is plugged in again later.
  EXPECT_EQ(form_->PortComboBox->currentText().toStdString(), dev + "/ttyUSB0");
}

// Hears what reaches a way out for results.
struct CountingSink final : ResultSink {
  int runs = 0;
  int remarks = 0;
  void Publish(const TMeasurement&, const std::string&) override { ++runs; }
  void RemarkChanged(const TMeasurement&) override { ++remarks; }
};

// An entry pulse, an exit pulse `passageMs` later, both starting at `t`, then, with
// `chatterAt` set, the exit gate chattering: six edges 200 us apart.
std::vector<GateEmulator::Step> Passage(std::int64_t t, std::int64_t passageMs,
                                        std::optional<std::int64_t> chatterAt = {}) {
  std::vector<GateEmulator::Step> steps = {{t, {}, true},
                                           {t + 10 * kMs, {}, false},
                                           {t + passageMs * kMs, true, {}},
                                           {t + (passageMs + 10) * kMs, false, {}}};
  for (int i = 0; chatterAt && i < 6; ++i) {
    steps.push_back({*chatterAt + i * 200 * kUs, i % 2 == 0, {}});
  }
  return steps;
}

TEST_F(GateCheckWindowTest, GateCheckListsEveryEdgeAndPassageFlagsChatterAndRecordsNoRun) {
  std::ofstream(root_ + "/heat.txt") << "Anna\r\nBert\r\n";
  CountingSink sink;
  TForm1& form =
      Show("[Settings]\nAutoSave=0\n", [this, &sink](PosixSerialPort& port, WindowServices& s) {
        port.SetSysfsRoot(sys_.Root());
        s.devRoot = sys_.Dev();
        s.sysfsRoot = sys_.Root();
        s.sinks.push_back(&sink);
      });
  ASSERT_EQ(form.StatusText(1), "ARMED");
  GateCheckPanel& check = *form.GateCheckView;
  std::vector<GateLine> played;
  check.SetSound(std::make_unique<RecordedSound>(&played));
  check.CheckBox->setChecked(true);
  check.SoundBox->setChecked(true);
  // Nothing arms the course while the check is on.
  EXPECT_EQ(form.StatusText(1), "GATE CHECK");
  EXPECT_FALSE(form.Button1->isEnabled());
  EXPECT_FALSE(form.Button3->isEnabled());
  EXPECT_FALSE(emu_.Get().dtr);
  ASSERT_TRUE(emu_.WatcherWaits());

  // A walk through the gates taking 300 ms, then the exit gate chattering.
  const std::int64_t t = GateEmulator::NowNs() + 5 * kMs;
  emu_.Run(Passage(t, 300, t + 600 * kMs));
  ASSERT_TRUE(Until([&] { return check.Check().Rows().size() == 10; }));
  check.Refresh();

  QTableWidget* rows = check.Rows;
  ASSERT_EQ(rows->rowCount(), 10);
  auto cell = [&](int r, int c) { return rows->item(r, c)->text().toStdString(); };
  // Newest first: the last chatter edge on top, the entry pulse's first edge at the bottom.
  EXPECT_EQ(cell(9, 0), "Entry (DSR)");
  EXPECT_EQ(cell(9, 1), "on");
  EXPECT_EQ(cell(9, 2), "first");
  EXPECT_EQ(cell(8, 1), "off");
  EXPECT_EQ(cell(8, 3), "2");
  EXPECT_EQ(cell(7, 0), "Exit (CTS)");
  EXPECT_EQ(cell(7, 3), "1");
  EXPECT_EQ(cell(0, 0), "Exit (CTS)");
  EXPECT_EQ(cell(0, 3), "8");
  EXPECT_EQ(cell(0, 5), "CHATTER");
  EXPECT_EQ(cell(6, 5), "");  // the exit pulse's second edge, 10 ms after its first
  // The passage, on the exit edge that ended it: entry to exit as the course would time it.
  const std::string passage = cell(7, 4);
  ASSERT_EQ(passage.rfind("entry to exit ", 0), 0u) << passage;
  EXPECT_NEAR(std::stod(passage.substr(14)), 300.0, 50.0) << passage;
  EXPECT_EQ(passage.substr(passage.size() - 3), " ms");
  for (int r : {0, 6, 8, 9}) EXPECT_EQ(cell(r, 4), "") << r;
  EXPECT_TRUE(check.ExitSummary->text().startsWith(
      QStringLiteral("Exit (CTS): 8 edges, CHATTERING, last at ")));
  EXPECT_EQ(check.EntrySummary->text().toStdString(), "Entry (DSR): 2 edges");

  // Two distinct sounds, one per pulse: a second sound 10 ms after the first would not be
  // heard apart. The chattering burst gives one, not six.
  EXPECT_EQ(played, (std::vector<GateLine>{GateLine::Dsr, GateLine::Cts, GateLine::Cts}));

  // No run came of it: nothing listed or published, the competitor list did not move on.
  EXPECT_TRUE(form.course().Measurements().empty());
  EXPECT_TRUE(form.ArchiveAll().empty());
  EXPECT_EQ(sink.runs, 0);
  EXPECT_EQ(services_.feed.Text(), "");
  EXPECT_EQ(form.ListBox1->currentRow(), 0);
  EXPECT_EQ(form.StatusText(1), "GATE CHECK");
  EXPECT_EQ(form.StatusText(3), "Measurements");

  // "Clear" forgets the rows and the chattering.
  check.ClearButton->click();
  EXPECT_EQ(rows->rowCount(), 0);
  EXPECT_EQ(check.ExitSummary->text().toStdString(), "Exit (CTS): 0 edges");

  // Turned off, the course is armed and times the next passage; nothing is listed meanwhile.
  check.CheckBox->setChecked(false);
  EXPECT_EQ(form.StatusText(1), "ARMED");
  EXPECT_TRUE(emu_.Get().dtr);
  ASSERT_TRUE(Until([&] { return emu_.WatcherWaits(0); }));
  emu_.Run(Passage(GateEmulator::NowNs() + 5 * kMs, 400));
  ASSERT_TRUE(Until([&] { return form.course().Measurements().size() == 1; }));
  EXPECT_NEAR(form.course().Measurements()[0]->RawTimeMs(), 400, 50);
  EXPECT_EQ(form.course().Measurements()[0]->GetName(), "Anna");
  EXPECT_EQ(form.ListBox1->currentRow(), 1);
  EXPECT_EQ(sink.runs, 1);
  EXPECT_TRUE(check.Check().Rows().empty()) << "nothing is listed while the check is off";
}

}  // namespace
}  // namespace zelvora
