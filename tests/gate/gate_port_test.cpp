// PosixSerialPort, unmodified, against the preloaded gate-port emulator.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gate_emulator_client.h"
#include "make_gate_port.h"
#include "posix_serial_port.h"
#include "simulated_gate_port.h"
#include "switchable_gate_port.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using test::GateEmulator;
using Step = GateEmulator::Step;

constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;

// Collects what the watcher reports, for the test thread to wait on.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GateEdge> edges;
  std::vector<GateStatus> statuses;

  void Attach(GatePort& port) {
    port.SetEdgeSink([this](const GateEdge& e) {
      std::lock_guard lock(mutex);
      edges.push_back(e);
      changed.notify_all();
    });
    port.SetStatusSink([this](const GateStatus& s) {
      std::lock_guard lock(mutex);
      statuses.push_back(s);
      changed.notify_all();
    });
  }
  std::vector<GateEdge> WaitEdges(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return edges.size() >= n; });
    return edges;
  }
  std::vector<GateEdge> TakeEdges() {
    std::lock_guard lock(mutex);
    return std::exchange(edges, {});
  }
  bool WaitStatus(GateStatus::Kind kind, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return Count(kind) > 0; });
  }
  int Count(GateStatus::Kind kind) const {
    int n = 0;
    for (const auto& s : statuses) n += s.kind == kind;
    return n;
  }
};

class GatePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_.Replug();
    emu_.Support(true, true);
    emu_.Release("gap");
    emu_.Release("intr");
    emu_.Set(false, false);
  }

  std::unique_ptr<PosixSerialPort> OpenPort() {
    auto port = std::make_unique<PosixSerialPort>(GateEmulator::Device());
    port->SetReopenInterval(50ms);
    rec_.Attach(*port);
    port->Open();
    EXPECT_TRUE(rec_.WaitStatus(GateStatus::Watching) || rec_.WaitStatus(GateStatus::Polling));
    return port;
  }

  // Both lines low, everything reported, the watcher waiting for the next edge.
  void Quiet() {
    emu_.Set(false, false);
    ASSERT_TRUE(emu_.WatcherWaits());
    rec_.TakeEdges();
  }

  GateEmulator emu_;
  Recorder rec_;
};

struct EdgeCase {
  const char* name;
  std::vector<Step> steps;  // atNs relative to the case's start
  std::vector<std::pair<GateLine, bool>> expected;
  // Edges on both lines that one wake-up finds together come out CTS first, so the order of
  // edges on different lines close together depends on how soon the watcher woke.
  bool ordered = true;
};

TEST_F(GatePortTest, EveryEdgeIsOneReportInOrder) {
  const auto C = GateLine::Cts;
  const auto D = GateLine::Dsr;
  const std::vector<EdgeCase> cases = {
      {"single edge", {{0, true, {}}}, {{C, true}}},
      {"falling edge", {{0, true, {}}, {5 * kMs, false, {}}}, {{C, true}, {C, false}}},
      {"pulse shorter than a wake-up",
       {{0, {}, true}, {10 * kUs, {}, false}},
       {{D, true}, {D, false}}},
      {"edges 50 us apart", {{0, {}, true}, {50 * kUs, true, {}}}, {{D, true}, {C, true}}, false},
      {"both lines at once: CTS first", {{0, true, true}}, {{C, true}, {D, true}}},
      {"burst of edges 100 us apart",
       {{0, true, {}},
        {100 * kUs, false, {}},
        {200 * kUs, true, {}},
        {300 * kUs, false, {}},
        {400 * kUs, {}, true}},
       {{C, true}, {C, false}, {C, true}, {C, false}, {D, true}}},
  };
  auto port = OpenPort();
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Quiet();

    const std::int64_t start = GateEmulator::NowNs() + 2 * kMs;
    std::vector<Step> steps = c.steps;
    for (Step& s : steps) s.atNs += start;
    const std::vector<std::int64_t> applied = emu_.Run(steps);
    const auto edges = rec_.WaitEdges(c.expected.size());
    std::this_thread::sleep_for(20ms);  // nothing more may follow
    auto all = rec_.TakeEdges();

    ASSERT_EQ(all.size(), c.expected.size());
    if (!c.ordered && all.front().line != c.expected.front().first) {
      std::swap(all.front(), all.back());
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].line, c.expected[i].first) << "report " << i;
      EXPECT_EQ(all[i].level, c.expected[i].second) << "report " << i;
      // Stamped after the edges began and in order; how close is the benchmark's business.
      EXPECT_GE(all[i].timeNs, applied.front()) << "report " << i;
      if (i > 0) {
        EXPECT_GE(all[i].timeNs, all[i - 1].timeNs) << "report " << i;
      }
    }
  }
}

TEST_F(GatePortTest, AnEdgeJustBeforeTheWaitBeginsIsNotLost) {
  // TIOCMIWAIT ignores changes from before it began. Widen that window as a preempted watcher
  // would and put the second edge of a pulse into it.
  const std::int64_t gap = 3 * kMs;
  emu_.Support(true, true, gap);
  auto port = OpenPort();
  std::this_thread::sleep_for(2 * std::chrono::nanoseconds(gap));  // in its wait now
  const std::int64_t start = GateEmulator::NowNs() + 2 * kMs;
  const auto applied = emu_.Run({{start, true, {}}, {start + 1 * kMs, false, {}}});
  const auto edges = rec_.WaitEdges(2);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_FALSE(edges[1].level);
  // Stamped from what is known of the miss, not when it was noticed.
  EXPECT_LE(std::llabs(edges[1].timeNs - applied[1]), gap);
}

std::string Changes(std::optional<bool> cts, std::optional<bool> dsr) {
  std::string out;
  if (cts) out += *cts ? " cts=1" : " cts=0";
  if (dsr) out += *dsr ? " dsr=1" : " dsr=0";
  return out;
}

// An edge falls between the watcher's last reading and the start of its wait, so the wait
// misses it; a second edge comes while the guard's interrupt is under way. The missed edge is
// stamped when the guard saw it, the second when the watcher woke: neither before it happened.
TEST_F(GatePortTest, AMissedEdgeIsStampedWhenSeenAndTheNextOneIsNotBackDated) {
  struct Line {
    std::optional<bool> cts, dsr;
  };
  const struct {
    const char* name;
    Line wake, missed, during;  // the edge that opens the gap, the one in it, the one after
  } cases[] = {
      {"exit pulse ends in the gap, entry during the interrupt",
       {true, {}},
       {false, {}},
       {{}, true}},
      {"entry in the gap, exit during the interrupt", {true, {}}, {{}, true}, {false, {}}},
  };
  auto port = OpenPort();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quiet();

    emu_.Hold("gap");
    emu_.Hold("intr");
    const std::int64_t wake = emu_.Set(c.wake.cts, c.wake.dsr);
    // The watcher reports that edge, reads again and is held just before its next wait.
    ASSERT_TRUE(emu_.Parked("gap"));
    const std::int64_t missed = emu_.Set(c.missed.cts, c.missed.dsr);
    emu_.Release("gap");
    // The wait began after the edge and does not wake for it: only the guard can end it.
    ASSERT_TRUE(emu_.Parked("intr"));
    const std::int64_t firstRead = emu_.GetStats().firstReadNs;
    const auto replies = emu_.Send(
        {"at " + std::to_string(missed + 10 * kMs + kMs / 2) + Changes(c.during.cts, c.during.dsr),
         "release intr"});
    const std::int64_t during = std::stoll(replies[0]);

    const auto edges = rec_.WaitEdges(3);
    ASSERT_EQ(edges.size(), 3u);
    const std::int64_t truth[] = {wake, missed, during};
    const Line lines[] = {c.wake, c.missed, c.during};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(edges[i].line, lines[i].cts ? GateLine::Cts : GateLine::Dsr);
      EXPECT_EQ(edges[i].level, lines[i].cts ? *lines[i].cts : *lines[i].dsr);
      EXPECT_GE(edges[i].timeNs, truth[i]) << "stamped before it happened";
    }
    // Within 1 ms of the missed edge; a machine that let no thread read the counters that long
    // is allowed its delay, and the stamp is then that first reading's.
    EXPECT_LE(edges[1].timeNs - missed, std::max(kMs, firstRead - missed + kMs / 2));
    EXPECT_LT(edges[2].timeNs - during, 5 * kMs);
  }
}

// A watcher woken late finds whole pulses on both lines in one reading: their order is unknown.
// They are reported CTS first, as always, and each such reading is told and counted.
TEST_F(GatePortTest, BothLinesInOneReadingAreToldAndCounted) {
  const auto C = GateLine::Cts;
  const auto D = GateLine::Dsr;
  const struct {
    const char* name;
    const char* changes;
    std::vector<std::pair<GateLine, bool>> expected;
    int told;  // readings told so far
  } cases[] = {
      {"entry pulse and exit pulse",
       "dsr=1 dsr=0 cts=1 cts=0",
       {{C, true}, {C, false}, {D, true}, {D, false}},
       1},
      {"a whole pulse on one line", "dsr=1 dsr=0", {{D, true}, {D, false}}, 1},
      {"one edge on each line", "cts=1 dsr=1", {{C, true}, {D, true}}, 2},
  };
  auto port = OpenPort();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quiet();
    const std::int64_t applied = std::stoll(emu_.Send({std::string("set ") + c.changes})[0]);
    const auto edges = rec_.WaitEdges(c.expected.size());
    std::this_thread::sleep_for(20ms);  // nothing more may follow
    const auto all = rec_.TakeEdges();
    ASSERT_EQ(all.size(), c.expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].line, c.expected[i].first) << "report " << i;
      EXPECT_EQ(all[i].level, c.expected[i].second) << "report " << i;
      EXPECT_EQ(all[i].timeNs, all[0].timeNs) << "one reading, one time";
      EXPECT_GE(all[i].timeNs, applied);
    }
    std::lock_guard lock(rec_.mutex);
    EXPECT_EQ(rec_.Count(GateStatus::OrderUnknown), c.told);
    if (c.told > 0) {
      const std::string& text = rec_.statuses.back().text;
      EXPECT_NE(text.find("order is unknown"), std::string::npos) << text;
      EXPECT_NE(text.find(c.told == 1 ? "(1 time)" : "(2 times)"), std::string::npos) << text;
    }
  }
}

TEST_F(GatePortTest, ReportTimeIsTheEdgeTime) {
  auto port = OpenPort();
  for (int i = 0; i < 20; ++i) {
    rec_.TakeEdges();
    const std::int64_t applied =
        emu_.Run({{GateEmulator::NowNs() + 3 * kMs, i % 2 == 0, {}}}).front();
    const auto edges = rec_.WaitEdges(1);
    ASSERT_EQ(edges.size(), 1u);
    // Stamped right after the wake-up, not whenever someone got round to it. The bound is
    // generous for a loaded machine.
    EXPECT_GE(edges[0].timeNs, applied);
    EXPECT_LT(edges[0].timeNs - applied, 5 * kMs);
  }
}

TEST_F(GatePortTest, StartsWithLinesLowAndWritesReachThem) {
  // The emulator raises both lines on open, as a tty does; the port must drop them.
  auto port = OpenPort();
  auto lines = emu_.Get();
  EXPECT_FALSE(lines.dtr);
  EXPECT_FALSE(lines.rts);

  const std::pair<bool, bool> writes[] = {
      {true, false}, {true, true}, {false, true}, {false, false}};
  for (const auto& [dtr, rts] : writes) {
    port->SetDTR(dtr);
    port->SetRTS(rts);
    lines = emu_.Get();
    EXPECT_EQ(lines.dtr, dtr);
    EXPECT_EQ(lines.rts, rts);
  }
}

TEST_F(GatePortTest, StatusCarriesTheLevelsAtOpen) {
  emu_.Set(true, false);
  auto port = OpenPort();
  std::lock_guard lock(rec_.mutex);
  ASSERT_FALSE(rec_.statuses.empty());
  EXPECT_EQ(rec_.statuses.front().kind, GateStatus::Watching);
  EXPECT_TRUE(rec_.statuses.front().cts);
  EXPECT_FALSE(rec_.statuses.front().dsr);
  EXPECT_TRUE(rec_.edges.empty()) << "a level at open is not an edge";
}

// The first line of each box is fixed; the second names the device and the reason.
void ExpectBoxText(const std::string& text, const std::string& first, const std::string& second) {
  EXPECT_EQ(text.substr(0, text.find('\n')), first);
  EXPECT_EQ(text.substr(text.find('\n') + 1, second.size()), second) << text;
}

// A port that does not open names the reason, then looks for its device as after an unplug: the
// course's line writes are kept, and a device that comes is opened with them.
TEST_F(GatePortTest, OpenFailureNamesTheErrnoAndTheDeviceIsOpenedWhenItComes) {
  struct Case {
    std::string device;
    bool unplugged;
    int err;
    std::string reason;
  };
  const Case cases[] = {
      {"/dev/zelvora-no-such-port", false, ENOENT, "no such device. Plug in the gate adapter"},
      {"/dev/null", false, ENOTTY, "not a serial port. Choose the gate port"},  // no terminal
      {GateEmulator::Device(), true, ENOENT, "no such device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    if (c.unplugged) emu_.Unplug();
    Recorder rec;
    PosixSerialPort port(c.device);
    port.SetReopenInterval(50ms);
    rec.Attach(port);
    const std::string code = " (win error code: " + std::to_string(c.err) + ")";
    try {
      port.Open();
      ADD_FAILURE() << "Open() succeeded";
    } catch (const GateError& e) {
      ExpectBoxText(e.what(), "Unable to open com port" + code, c.device + ": " + c.reason);
    }
    EXPECT_TRUE(port.IsOpen()) << "waits for its device";
    EXPECT_NO_THROW(port.SetDTR(true));
    EXPECT_NO_THROW(port.SetRTS(true));
    EXPECT_NO_THROW(port.SetRTS(false));
    if (c.unplugged) {
      const int opens = emu_.Get().opens;
      emu_.Set(true, {});
      emu_.Replug();
      ASSERT_TRUE(rec.WaitStatus(GateStatus::Reopened, 30s));
      const auto lines = emu_.Get();
      EXPECT_EQ(lines.opens, opens + 1);
      EXPECT_TRUE(lines.dtr);
      EXPECT_FALSE(lines.rts);
      {
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.statuses.size(), 1u) << "nothing told before the device came";
        EXPECT_EQ(rec.statuses[0].text.rfind("Gate port " + c.device + " opened; ", 0), 0u)
            << rec.statuses[0].text;
        EXPECT_TRUE(rec.statuses[0].cts);
      }
      emu_.Set({}, true);
      const auto edges = rec.WaitEdges(1);
      ASSERT_EQ(edges.size(), 1u);
      EXPECT_EQ(edges[0].line, GateLine::Dsr);
    } else {
      std::this_thread::sleep_for(200ms);  // several attempts, none of them told
      std::lock_guard lock(rec.mutex);
      EXPECT_TRUE(rec.statuses.empty());
    }
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    emu_.Replug();
  }
}

// A port not opened (or closed) refuses line writes, naming the device.
TEST_F(GatePortTest, LineWritesToAPortNotOpenFail) {
  PosixSerialPort port(GateEmulator::Device());
  for (auto write : {&GatePort::SetDTR, &GatePort::SetRTS}) {
    try {
      (port.*write)(true);
      ADD_FAILURE() << "line write succeeded";
    } catch (const GateError& e) {
      ExpectBoxText(e.what(), "EscapeCommFunction function failed (win error code: 9)",
                    GateEmulator::Device() + ": the port is not open.");
    }
  }
  EXPECT_EQ(emu_.Get().openFds, 0);
}

// A device the user may not open: the box names group dialout. Root opens anything, so the
// open is tried in a child that has given up root.
TEST_F(GatePortTest, PermissionDeniedNamesTheDialoutGroup) {
  char folder[] = "/tmp/zelvora-denied-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string device = std::string(folder) + "/ttyS0";
  ASSERT_EQ(::close(::open(device.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::string text = "no error";
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      text = "cannot give up root";
    } else {
      try {
        PosixSerialPort(device).Open();
      } catch (const GateError& e) {
        text = e.what();
      }
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  ::unlink(device.c_str());
  ::rmdir(folder);
  if (text == "cannot give up root") GTEST_SKIP() << text;
  ExpectBoxText(text, "Unable to open com port (win error code: 13)",
                device + ": permission denied. Add the user to group dialout");
}

TEST_F(GatePortTest, PollsWhenTheDriverCannotWait) {
  struct Case {
    const char* name;
    bool icount;
  };
  for (const Case& c : {Case{"neither ioctl", false}, Case{"counters only", true}}) {
    SCOPED_TRACE(c.name);
    emu_.Support(false, c.icount);
    Recorder rec;
    PosixSerialPort port(GateEmulator::Device());
    rec.Attach(port);
    port.Open();
    ASSERT_TRUE(rec.WaitStatus(GateStatus::Polling));
    emu_.Set(true, {});
    std::this_thread::sleep_for(5ms);
    emu_.Set({}, true);
    std::this_thread::sleep_for(5ms);
    emu_.Set(false, {});
    const auto edges = rec.WaitEdges(3);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].line, GateLine::Cts);
    EXPECT_EQ(edges[1].line, GateLine::Dsr);
    EXPECT_EQ(edges[2].line, GateLine::Cts);
    EXPECT_FALSE(edges[2].level);
    port.Close();
    emu_.Set(false, false);
  }
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(GatePortTest, UnplugIsToldOnceAndTheDeviceComesBackWithItsLines) {
  auto port = OpenPort();
  port->SetDTR(true);
  port->SetRTS(true);
  const int opens = emu_.Get().opens;

  emu_.Unplug();
  ASSERT_TRUE(rec_.WaitStatus(GateStatus::Lost));
  const double cpu = CpuSeconds();
  std::this_thread::sleep_for(300ms);  // several reopen attempts
  EXPECT_LT(CpuSeconds() - cpu, 0.1) << "the watcher spins while the device is away";
  {
    std::lock_guard lock(rec_.mutex);
    EXPECT_EQ(rec_.Count(GateStatus::Lost), 1);
    EXPECT_FALSE(rec_.statuses.back().cts);
  }
  // The course goes on while the device is away; the last wish wins when it is back.
  EXPECT_TRUE(port->IsOpen());
  EXPECT_NO_THROW(port->SetRTS(false));

  emu_.Set(true, {});  // a level that changed meanwhile is no edge
  emu_.Replug();
  ASSERT_TRUE(rec_.WaitStatus(GateStatus::Reopened));
  const auto lines = emu_.Get();
  EXPECT_EQ(lines.opens, opens + 1) << "reopened more than once";
  EXPECT_TRUE(lines.dtr);
  EXPECT_FALSE(lines.rts);
  {
    std::lock_guard lock(rec_.mutex);
    EXPECT_TRUE(rec_.statuses.back().cts);
    EXPECT_TRUE(rec_.edges.empty());
  }
  emu_.Set({}, true);
  const auto edges = rec_.WaitEdges(1);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].line, GateLine::Dsr);

  // Told again on a second unplug.
  emu_.Unplug();
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(rec_.mutex);
  EXPECT_EQ(rec_.Count(GateStatus::Lost), 2);
}

TEST_F(GatePortTest, CloseDoesNotHangWhateverTheWatcherIsDoing) {
  struct Case {
    const char* name;
    bool miwait;
    bool unplug;
    bool absentAtOpen;
  };
  const Case cases[] = {{"waiting for a change", true, false, false},
                        {"polling", false, false, false},
                        {"waiting for the device to return", true, true, false},
                        {"waiting for a device that did not open", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_.Support(c.miwait, c.miwait);
    Recorder rec;
    PosixSerialPort port(GateEmulator::Device());  // default reopen interval: a long wait
    rec.Attach(port);
    if (c.absentAtOpen) {
      emu_.Unplug();
      EXPECT_THROW(port.Open(), GateError);
    } else {
      port.Open();
    }
    port.SetDTR(true);
    if (c.unplug) {
      emu_.Unplug();
      ASSERT_TRUE(rec.WaitStatus(GateStatus::Lost));
    }
    std::this_thread::sleep_for(20ms);  // let the watcher settle into its wait
    const auto begin = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms);
    EXPECT_FALSE(port.IsOpen());
    const auto lines = emu_.Get();
    EXPECT_EQ(lines.openFds, 0);
    EXPECT_FALSE(lines.dtr);
    emu_.Replug();
  }
}

// The port in use changes under the course: the one before lets go of its device, and the one
// chosen takes the lines as the course left them, also once its device comes.
TEST_F(GatePortTest, AChosenPortTakesTheCourseLinesAndTheOneBeforeLetsGo) {
  SwitchableGatePort port(GateEmulator::Device(), [](const std::string& name) {
    std::unique_ptr<GatePort> made = MakeGatePort(name);
    if (auto* serial = dynamic_cast<PosixSerialPort*>(made.get())) {
      serial->SetReopenInterval(50ms);
    }
    return made;
  });
  rec_.Attach(port);
  port.Open();
  ASSERT_TRUE(rec_.WaitStatus(GateStatus::Watching));
  port.SetDTR(true);
  port.SetRTS(true);
  EXPECT_TRUE(emu_.Get().dtr);

  port.Choose("simulated");
  EXPECT_EQ(port.Name(), "simulated");
  auto lines = emu_.Get();
  EXPECT_EQ(lines.openFds, 0);
  EXPECT_FALSE(lines.dtr);
  port.SetDTR(false);  // the course goes on meanwhile

  emu_.Unplug();
  EXPECT_THROW(port.Choose(GateEmulator::Device()), GateError);
  EXPECT_EQ(port.Name(), GateEmulator::Device());
  EXPECT_NO_THROW(port.SetDTR(true));
  emu_.Replug();
  ASSERT_TRUE(rec_.WaitStatus(GateStatus::Reopened, 30s));
  lines = emu_.Get();
  EXPECT_TRUE(lines.dtr);
  EXPECT_TRUE(lines.rts);
  rec_.TakeEdges();
  emu_.Set({}, true);
  const auto edges = rec_.WaitEdges(1);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].line, GateLine::Dsr);
}

TEST(GatePortFactoryTest, PicksSimulatedOrDevice) {
  auto simulated = MakeGatePort("simulated");
  ASSERT_NE(dynamic_cast<SimulatedGatePort*>(simulated.get()), nullptr);
  simulated->Open();
  EXPECT_TRUE(simulated->IsOpen());
  simulated->SetDTR(true);
  EXPECT_TRUE(static_cast<SimulatedGatePort&>(*simulated).Dtr());
  EXPECT_FALSE(static_cast<SimulatedGatePort&>(*simulated).Rts());

  auto device = MakeGatePort("/dev/ttyUSB7");
  EXPECT_NE(dynamic_cast<PosixSerialPort*>(device.get()), nullptr);
  EXPECT_EQ(device->Name(), "/dev/ttyUSB7");
  EXPECT_FALSE(device->IsOpen());
}

}  // namespace
}  // namespace zelvora
