// The adapter behind the gate port, found from a fake sysfs tree at open, under the preloaded
// gate-port emulator; and the ports the Settings page offers.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "fake_sysfs.h"
#include "gate_emulator_client.h"
#include "posix_serial_port.h"
#include "serial_adapter.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using test::FakeSysfs;
using test::GateEmulator;

// The last path part of the emulator's device, the name the fake sysfs tree files the port under.
std::string Tty() {
  return std::filesystem::path(GateEmulator::Device()).filename().string();
}

// True when any text holds `part` as a substring; an empty list gives false.
bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// Opens the emulated port on the fake tree and returns its first status.
class GateAdapterTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly plugged emulator with both supports on, Serial off and both
  // lines low; tests change these before Open.
  void SetUp() override {
    emu_.Replug();
    emu_.Support(true, true);
    emu_.Serial(false);
    emu_.Set(false, false);
  }
  // The port is closed first, then the emulator is set back, so the next test finds the same
  // settings.
  void TearDown() override {
    if (port_) port_->Close();
    emu_.Serial(false);
    emu_.Support(true, true);
  }

  // Builds the port on the emulator's device with the fake sysfs tree as its root, records each
  // status the port reports and returns the first.
  GateStatus Open(RealtimeGrant* grant = nullptr, bool direct = true) {
    port_ = std::make_unique<PosixSerialPort>(GateEmulator::Device());
    port_->SetSysfsRoot(sys_.Root());
    port_->SetRealtimeGrant(grant);
    port_->SetDirectRealtime(direct);
    // The sink may run on another thread, so each status is stored under the mutex and waiters are
    // woken.
    port_->SetStatusSink([this](const GateStatus& s) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(s);
      changed_.notify_all();
    });
    port_->Open();
    // Any status will do: the first one reported.
    return WaitStatus([](const GateStatus&) { return true; });
  }

  template <typename Pred>
  GateStatus WaitStatus(Pred pred) {
    std::unique_lock lock(mutex_);
    const GateStatus* found = nullptr;
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] {
      for (const auto& s : statuses_) {
        // The pointer is taken and copied while the lock is held, so a status added meanwhile
        // cannot move the vector under it.
        if (pred(s)) return (found = &s) != nullptr;
      }
      return false;
    }));
    return found ? *found : GateStatus{};
  }

  GateEmulator emu_;
  FakeSysfs sys_;
  std::unique_ptr<PosixSerialPort> port_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Filled by the status sink and read by WaitStatus, both only under mutex_.
  std::vector<GateStatus> statuses_;
};

// An FTDI adapter whose latency timer starts at 16 ms, as a test that cannot change it reads back
// 16.
const FakeSysfs::Usb kFtdi{"ftdi_sio", "0403", "6001", "FT232R USB UART", "FTDI", 16, ""};

TEST_F(GateAdapterTest, FtdiAdapterWhoseLatencyCanBeSetIsAskedForOneMillisecond) {
  sys_.AddUsb(Tty(), kFtdi);
  // Serial(true, ...) lets the emulator write the fake latency file, which is how the port's
  // request for 1 ms shows up in the tree.
  emu_.Serial(true, sys_.LatencyFile(Tty()));
  const GateStatus s = Open();
  EXPECT_EQ(s.adapter.driver, "ftdi_sio");
  EXPECT_TRUE(s.adapter.usb);
  EXPECT_EQ(s.adapter.vendorId, "0403");
  EXPECT_EQ(s.adapter.productId, "6001");
  EXPECT_EQ(s.adapter.product, "FT232R USB UART");
  EXPECT_TRUE(s.adapter.lowLatency);
  EXPECT_EQ(sys_.ReadLatency(Tty()), "1");
  EXPECT_EQ(s.adapter.latencyMs, 1);  // read back after asking
  EXPECT_FALSE(s.polling);
  EXPECT_EQ(EdgeTimingText(s.adapter, s.polling),
            "interrupt wait (TIOCMIWAIT), USB status every 1 ms");
  EXPECT_TRUE(AdapterWarnings(s.adapter, s.polling).empty());
}

TEST_F(GateAdapterTest, FtdiAdapterThatKeepsItsLatencyIsToldWithTheErrorAndTheRemedy) {
  // The existing comment gives the cause; the warning has to name the 16 ms, the error it makes,
  // the rules file and the exact sysfs path.
  sys_.AddUsb(Tty(), kFtdi);  // the driver has no TIOCSSERIAL: the timer stays at 16 ms
  const GateStatus s = Open();
  EXPECT_FALSE(s.adapter.lowLatency);
  EXPECT_EQ(s.adapter.latencyMs, 16);
  const auto warnings = AdapterWarnings(s.adapter, s.polling);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("every 16 ms"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("off by up to 16 ms"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("99-zelvora-ftdi-latency.rules"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("/sys/bus/usb-serial/devices/" + Tty() + "/latency_timer"),
            std::string::npos)
      << warnings[0];
}

TEST_F(GateAdapterTest, CdcAcmAdapterIsToldToMissTheExitGate) {
  // A cdc_acm board; the last field gives the interval of its notifications, which the warning
  // repeats.
  sys_.AddUsb(Tty(), {"cdc_acm", "2341", "0043", "Uno", "", -1, "16ms"});
  const GateStatus s = Open();
  EXPECT_EQ(s.adapter.driver, "cdc_acm");
  EXPECT_TRUE(AdapterLacksCts(s.adapter));
  const auto warnings = AdapterWarnings(s.adapter, s.polling);
  EXPECT_TRUE(Contains(warnings, "cannot report CTS: the exit gate")) << warnings.size();
  // Its notifications come every 16 ms.
  EXPECT_TRUE(Contains(warnings, "off by up to 16 ms"));
}

TEST_F(GateAdapterTest, DriverWithoutLineWaitIsShownPolling) {
  // Only the first support is off, the line wait the name of the test refers to.
  emu_.Support(false, true);
  sys_.AddUart(Tty());
  Open();
  // The driver answers the first wait with ENOTTY; from then on the lines are polled.
  const GateStatus s = WaitStatus([](const GateStatus& st) { return st.polling; });
  EXPECT_EQ(s.kind, GateStatus::Polling);
  EXPECT_EQ(s.adapter.driver, "serial8250");
  EXPECT_FALSE(s.adapter.usb);
  EXPECT_EQ(EdgeTimingText(s.adapter, s.polling), "polling every 1 ms");
  EXPECT_TRUE(AdapterWarnings(s.adapter, s.polling).empty());
}

TEST_F(GateAdapterTest, PortUnknownToSysfsOpensAllTheSame) {
  // No entry in the fake tree: the port is still watched, the tty name is known and the driver
  // stays empty.
  const GateStatus s = Open();
  EXPECT_EQ(s.kind, GateStatus::Watching);
  EXPECT_EQ(s.adapter.tty, Tty());
  EXPECT_TRUE(s.adapter.driver.empty());
  EXPECT_EQ(EdgeTimingText(s.adapter, s.polling), "interrupt wait (TIOCMIWAIT)");
}

// Grants real-time the way RealtimeKit does: from outside, for the calling thread.
struct FakeGrant : RealtimeGrant {
  // When not empty it is returned as the refusal and the scheduler is left alone.
  std::string answer;
  std::mutex mutex;
  std::int64_t tid = 0;  // who asked for the watcher's priority (the guard asks for 9)
  int priority = 0;
  // Keeps the highest priority asked for and the thread that asked for it, then tries SCHED_FIFO
  // for the calling thread; "" means granted.
  std::string MakeThreadRealtime(std::int64_t t, int p) override {
    {
      std::lock_guard lock(mutex);
      // Both fields change together, so tid always belongs to the highest priority seen.
      if (p > priority) tid = t, priority = p;
    }
    if (!answer.empty()) return answer;
    sched_param param{};
    param.sched_priority = p;
    const int err = sched_setscheduler(0, SCHED_FIFO, &param);
    return err == 0 ? "" : "not permitted here";
  }
};

// With direct = false the port may not raise itself and has to ask the grant.
TEST_F(GateAdapterTest, WatcherAsksRealtimeKitWhenItMayNotRaiseItself) {
  {
    FakeGrant grant;
    const GateStatus s = Open(&grant, false);
    // 10 is the highest asked for; the guard's 9 cannot replace it.
    EXPECT_EQ(grant.priority, 10);
    // The request names a thread other than the test's, where the port does its watching.
    EXPECT_NE(grant.tid, static_cast<std::int64_t>(::gettid()));  // the watcher's own thread
    // Whether SCHED_FIFO is allowed depends on the machine, so either outcome is accepted with its
    // own text.
    if (s.priority.kind == WatcherPriority::Normal) {
      EXPECT_NE(s.priority.reason.find("not permitted here"), std::string::npos);
    } else {
      EXPECT_EQ(s.priority.kind, WatcherPriority::RealtimeKit);
      EXPECT_EQ(WatcherPriorityText(s.priority), "real-time (SCHED_FIFO 10, from RealtimeKit)");
    }
    // Port closed and destroyed inside the block, while `grant` still exists.
    port_->Close();
    port_.reset();
  }
  // Cleared so that Open returns the new port's first status, not one from the port before.
  statuses_.clear();
  FakeGrant refusing;
  refusing.answer = "org.freedesktop.DBus.Error.ServiceUnknown";
  const GateStatus s = Open(&refusing, false);
  EXPECT_EQ(s.priority.kind, WatcherPriority::Normal);
  EXPECT_EQ(WatcherPriorityText(s.priority),
            "normal priority: SCHED_FIFO not asked for directly; RealtimeKit: "
            "org.freedesktop.DBus.Error.ServiceUnknown");
  // The guard thread asks the grant too: the port goes before the grant it points at.
  port_->Close();
  port_.reset();
}

// ---- sysfs alone ----

TEST(SerialAdapterTest, OutsideTextIsBoundedAndPlain) {
  FakeSysfs sys;
  FakeSysfs::Usb usb = kFtdi;
  // The product name has an escape sequence, a tab and 300 more characters.
  usb.product = std::string("Evil\x1b[2J\tUART ") + std::string(300, 'x');
  // Five digits, one more than an id has.
  usb.vendorId = "04031";  // not an id
  sys.AddUsb("ttyUSB0", usb);
  const GateAdapter a = ReadSerialAdapter("/dev/ttyUSB0", sys.Root());
  // The escape byte and the tab are dropped, the printable rest is kept.
  EXPECT_EQ(a.product.rfind("Evil[2JUART x", 0), 0u) << a.product;
  // The text is cut to at most 64 bytes.
  EXPECT_LE(a.product.size(), 64u);
  // The bad vendor id is dropped, while the good product id beside it stays.
  EXPECT_EQ(a.vendorId, "");
  EXPECT_EQ(a.productId, "6001");
  // A name that climbs out of the tree finds nothing.
  EXPECT_TRUE(ReadSerialAdapter("/dev/..", sys.Root()).driver.empty());
}

TEST(SerialAdapterTest, PortsAreListedInOrderWithTheirAdapters) {
  FakeSysfs sys;
  sys.AddUart("ttyS0");
  // A port whose entry says no UART is behind it.
  sys.AddUart("ttyS1", 0);  // no UART behind it
  sys.AddUart("ttyS10");
  sys.AddUart("ttyS2");
  sys.AddUsb("ttyUSB0", kFtdi);
  sys.AddUsb("ttyACM0", {"cdc_acm", "2341", "0043", "Uno", "", -1, "16ms"});
  // Device nodes for every name, tty0 included, which has no entry in the tree.
  for (const char* tty : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyACM0", "tty0"}) {
    sys.Plug(tty);
  }
  std::filesystem::create_directories(sys.Dev() + "/serial/by-id");
  // A by-id link to ttyUSB0, to check that links are listed with their target's adapter.
  std::filesystem::create_symlink("../../ttyUSB0", sys.Dev() + "/serial/by-id/usb-FTDI-if00");

  std::vector<std::string> texts;
  for (const auto& p : ListSerialPorts(sys.Dev(), sys.Root())) {
    texts.push_back(PortChoiceText(p.path, p.adapter));
  }
  const std::string d = sys.Dev();
  // ttyS ports in numeric order (0, 2, 10), ttyS1 and tty0 left out, USB and ACM next, the link
  // last.
  const std::vector<std::string> expected = {
      d + "/ttyS0: serial port (serial8250)",
      d + "/ttyS2: serial port (serial8250)",
      d + "/ttyS10: serial port (serial8250)",
      d + "/ttyUSB0: FT232R USB UART (ftdi_sio)",
      d + "/ttyACM0: Uno (cdc_acm)",
      d + "/serial/by-id/usb-FTDI-if00: FT232R USB UART (ftdi_sio)",
  };
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace zelvora
