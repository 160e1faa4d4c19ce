/*
 * Checks the texts that describe a serial gate adapter: the edge period and timing line it gets
 * when read by interrupt wait or by polling, the warnings it raises, and how a port choice, an
 * adapter and the watcher's priority are shown. The helpers Ftdi, Usb and Uart build GateAdapter
 * values that fill only the fields each case needs. Each case in the table runs through all three
 * functions, EdgePeriodUs, EdgeTimingText and AdapterWarnings, under its own SCOPED_TRACE, so a
 * failure names the adapter.
 */
#include "gate_adapter.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvora {
namespace {

// An FTDI adapter with full USB identity; `latencyMs` is its latency timer, and -1 is passed where
// the timer cannot be read.
GateAdapter Ftdi(int latencyMs) {
  GateAdapter a;
  a.tty = "ttyUSB3";
  a.driver = "ftdi_sio";
  a.usb = true;
  a.vendorId = "0403";
  a.productId = "6001";
  a.product = "FT232R USB UART";
  a.latencyMs = latencyMs;
  return a;
}

// A USB adapter known only by driver and status interval in microseconds, with no name or ids.
GateAdapter Usb(const std::string& driver, int intervalUs) {
  GateAdapter a;
  a.driver = driver;
  a.usb = true;
  a.statusIntervalUs = intervalUs;
  return a;
}

// A non-USB port: `usb` stays at its default and no interval or latency is set.
GateAdapter Uart() {
  GateAdapter a;
  a.driver = "serial8250";
  return a;
}

TEST(GateAdapterTextTest, TimingAndWarningsPerAdapter) {
  struct Case {
    const char* name;
    GateAdapter adapter;
    bool polling;
    std::int64_t periodUs;
    const char* timing;
    // Matched with find, so it need only be a substring of the single expected warning.
    const char* warning;  // a part of the one warning, or "" for none
  };
  // Polled cases report 1000 us whatever the adapter (ch341 at 125 us still gives 1000). An
  // interrupt-waited UART gives 0. An FTDI gives its latency times 1000 (16 ms gives 16000), an
  // unknown timer gives -1, and other USB adapters give their interval.
  const Case cases[] = {
      {"on-board UART", Uart(), false, 0, "interrupt wait (TIOCMIWAIT)", ""},
      {"on-board UART polled", Uart(), true, 1000, "polling every 1 ms", ""},
      {"FTDI at 1 ms", Ftdi(1), false, 1000, "interrupt wait (TIOCMIWAIT), USB status every 1 ms",
       ""},
      {"FTDI at 16 ms", Ftdi(16), false, 16000,
       "interrupt wait (TIOCMIWAIT), USB status every 16 ms",
       "Edges reach the program only every 16 ms: each time can be off by up to 16 ms. Remedy: "
       "set the adapter's latency timer to 1 ms: install data/udev/"
       "99-zelvora-ftdi-latency.rules into /etc/udev/rules.d and plug the adapter in again, or "
       "as root: echo 1 > /sys/bus/usb-serial/devices/ttyUSB3/latency_timer."},
      {"FTDI, timer unknown", Ftdi(-1), false, -1,
       "interrupt wait (TIOCMIWAIT), USB status period unknown", "is unknown"},
      {"interrupt endpoint at 125 us", Usb("pl2303", 125), false, 125,
       "interrupt wait (TIOCMIWAIT), USB status every 0.125 ms", ""},
      {"interrupt endpoint at 125 us, polled", Usb("ch341", 125), true, 1000,
       "polling every 1 ms, USB status every 0.125 ms", ""},
      {"interrupt endpoint at 8 ms", Usb("cp210x", 8000), false, 8000,
       "interrupt wait (TIOCMIWAIT), USB status every 8 ms",
       "off by up to 8 ms. Remedy: use an FTDI adapter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EdgePeriodUs(c.adapter, c.polling), c.periodUs);
    EXPECT_EQ(EdgeTimingText(c.adapter, c.polling), c.timing);
    const auto warnings = AdapterWarnings(c.adapter, c.polling);
    if (*c.warning == '\0') {
      // The streamed front() is evaluated only when the expectation fails, that is when the list
      // is not empty.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
  }
}

TEST(GateAdapterTextTest, CdcAcmCannotSeeTheExitGate) {
  const auto warnings = AdapterWarnings(Usb("cdc_acm", 1000), false);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can only match at the start, so comparing to 0 checks that the warning
  // begins with this text.
  EXPECT_EQ(warnings[0].rfind("The adapter (cdc_acm) cannot report CTS: the exit gate on CTS will "
                              "never be seen",
                              0),
            0u)
      << warnings[0];
}

TEST(GateAdapterTextTest, ChoiceAndAdapterTexts) {
  GateAdapter acm = Usb("cdc_acm", 1000);
  EXPECT_EQ(PortChoiceText("/dev/ttyUSB3", Ftdi(1)), "/dev/ttyUSB3: FT232R USB UART (ftdi_sio)");
  EXPECT_EQ(PortChoiceText("/dev/ttyACM0", acm), "/dev/ttyACM0: USB serial adapter (cdc_acm)");
  EXPECT_EQ(PortChoiceText("/dev/ttyS0", Uart()), "/dev/ttyS0: serial port (serial8250)");
  // An empty GateAdapter leaves only the path, and AdapterText below gives an empty string for it.
  EXPECT_EQ(PortChoiceText("/dev/ttyS9", GateAdapter{}), "/dev/ttyS9");
  EXPECT_EQ(AdapterText(Ftdi(1)), "FT232R USB UART (ftdi_sio, USB 0403:6001)");
  EXPECT_EQ(AdapterText(GateAdapter{}), "");
  // The fields are the priority kind, the SCHED_FIFO level and the reason, which appears only for
  // normal priority.
  EXPECT_EQ(WatcherPriorityText({WatcherPriority::Realtime, 10, {}}), "real-time (SCHED_FIFO 10)");
  EXPECT_EQ(WatcherPriorityText({WatcherPriority::Normal, 0, "not permitted"}),
            "normal priority: not permitted");
}

}  // namespace
}  // namespace zelvora
