#include "posix_serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "gate_errors.h"

namespace zelvora {
namespace {

// Drivers answer an ioctl they do not implement with one of these.
bool Unsupported(int err) {
  return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP || err == 515 /* ENOIOCTLCMD */;
}

bool DeviceGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV;
}

// The signal that breaks the watcher out of TIOCMIWAIT: the handler does nothing and the action
// has no SA_RESTART, so the ioctl returns EINTR and the loop sees the stop flag.
int WakeSignal() {
  return SIGRTMIN + 5;
}

void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(WakeSignal(), &sa, nullptr);
  });
}

std::string Describe(int err) {
  return std::strerror(err);
}

// ftdi_sio answers ASYNC_LOW_LATENCY by setting its latency timer to 1 ms; other drivers hand
// received data on at once. Returns whether the flag is set now.
bool AskLowLatency(int fd) {
  serial_struct ss{};
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
  if ((ss.flags & ASYNC_LOW_LATENCY) != 0) return true;
  ss.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &ss) != 0) return false;
  serial_struct back{};
  return ::ioctl(fd, TIOCGSERIAL, &back) == 0 && (back.flags & ASYNC_LOW_LATENCY) != 0;
}

bool ThreadIsRealtime(int& priority) {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
  priority = param.sched_priority;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

constexpr int kWatcherPriority = 10;
// Just below the watcher, so that the guard never delays a wake-up.
constexpr int kGuardPriority = 9;

}  // namespace

PosixSerialPort::PosixSerialPort(std::string device, const MonotonicClock& clock)
    : device_(std::move(device)), clock_(clock) {}

PosixSerialPort::~PosixSerialPort() {
  Close();
}

void PosixSerialPort::SetEdgeSink(EdgeSink sink) {
  std::lock_guard lock(sinkMutex_);
  edgeSink_ = std::move(sink);
}

void PosixSerialPort::SetStatusSink(StatusSink sink) {
  std::lock_guard lock(sinkMutex_);
  statusSink_ = std::move(sink);
}

bool PosixSerialPort::IsOpen() const {
  std::lock_guard lock(mutex_);
  return state_ != State::Closed;
}

int PosixSerialPort::OpenDevice(int& fd) const {
  // O_NONBLOCK so that open() does not wait for carrier; cleared once CLOCAL is set.
  fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  auto fail = [&fd] {
    const int err = errno;
    ::close(fd);
    fd = -1;
    return err;
  };
  if (::ioctl(fd, TIOCEXCL) != 0) return fail();
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail();
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL: a gate on DCD-less wiring must not hang the port up.
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail();
  return 0;
}

int PosixSerialPort::ApplyLines(int fd) const {
  int on = (dtrWish_ ? TIOCM_DTR : 0) | (rtsWish_ ? TIOCM_RTS : 0);
  int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
  if (on != 0 && ::ioctl(fd, TIOCMBIS, &on) != 0) return errno;
  if (off != 0 && ::ioctl(fd, TIOCMBIC, &off) != 0) return errno;
  return 0;
}

void PosixSerialPort::Open() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Closed) return;
  }
  int fd = -1;
  int err = OpenDevice(fd);
  {
    std::lock_guard lock(mutex_);
    dtrWish_ = rtsWish_ = false;
    if (err == 0) err = ApplyLines(fd);
    if (err == 0) {
      fd_ = fd;
      state_ = State::Open;
    }
  }
  if (err == 0) {
    FindAdapter(fd);
    ProbeCounters();
    err = ReadSnapshot(last_);
  }
  if (err != 0) {
    std::lock_guard lock(mutex_);
    if (fd >= 0) ::close(fd);
    fd_ = -1;
    // A device not there yet is looked for as one lost during a session: the program goes on
    // without it, and its line writes are kept until it comes.
    state_ = State::Lost;
    openErrno_ = err;
  }
  InstallWakeHandler();
  stop_ = false;
  exited_ = false;
  lostTold_ = err != 0;  // the error thrown below tells it
  awaited_ = err != 0;
  wokeAt_ = 0;
  sighted_.n = 0;
  orderUnknown_ = 0;
  waiting_ = false;
  sightings_.n = 0;
  poked_ = false;
  watcher_ = std::thread(&PosixSerialPort::Run, this);
  watcherHandle_ = watcher_.native_handle();
  guard_ = std::thread(&PosixSerialPort::Guard, this);
  if (err != 0) throw GateError(GateOpenErrorText(device_, err));
}

void PosixSerialPort::SetDTR(bool on) {
  SetLine(TIOCM_DTR, on, dtrWish_);
}
void PosixSerialPort::SetRTS(bool on) {
  SetLine(TIOCM_RTS, on, rtsWish_);
}

void PosixSerialPort::SetLine(int bit, bool on, bool& wish) {
  std::lock_guard lock(mutex_);
  if (state_ == State::Closed) throw GateError(GateLineErrorText(device_, openErrno_));
  wish = on;
  if (state_ == State::Lost) return;  // applied when the device comes back
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return;
  const int err = errno;
  // A vanished device is the watcher's to report; failing here would abort the handler that
  // records a run.
  if (DeviceGone(err)) return;
  throw GateError(GateLineErrorText(device_, err));
}

void PosixSerialPort::Close() {
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(wakeMutex_);
      stop_ = true;
    }
    wake_.notify_all();
    guard_.join();  // before the watcher goes: the guard signals it
    // TIOCMIWAIT is not woken by close(), so interrupt it with a signal. Repeat it: a signal
    // that lands just before the thread enters the ioctl is spent before the wait begins.
    std::unique_lock lock(wakeMutex_);
    while (!exited_) {
      pthread_kill(watcherHandle_, WakeSignal());
      wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return exited_.load(); });
    }
    lock.unlock();
    watcher_.join();
  }
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    dtrWish_ = rtsWish_ = false;
    ApplyLines(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  state_ = State::Closed;
  openErrno_ = EBADF;
}

void PosixSerialPort::FindAdapter(int fd) {
  const bool low = AskLowLatency(fd);
  // After asking: the latency read back is the one in force.
  adapter_ = ReadSerialAdapter(device_, sysfsRoot_);
  adapter_.lowLatency = low;
}

WatcherPriority PosixSerialPort::RaisePriority(int priority) {
  WatcherPriority got;
  got.kind = WatcherPriority::Normal;
  if (!realtime_) {
    got.reason = "real-time scheduling not asked for";
    return got;
  }
  if (directRealtime_) {
    sched_param param{};
    param.sched_priority = priority;
    const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (err == 0) return {WatcherPriority::Realtime, priority, {}};
    got.reason = "SCHED_FIFO not permitted (" + Describe(err) + ")";
  } else {
    got.reason = "SCHED_FIFO not asked for directly";
  }
  if (!grant_) return got;
  const std::string refused = grant_->MakeThreadRealtime(::gettid(), priority);
  int now = 0;
  if (refused.empty() && ThreadIsRealtime(now)) return {WatcherPriority::RealtimeKit, now, {}};
  got.reason +=
      "; RealtimeKit: " + (refused.empty() ? "granted, yet the thread is not real-time" : refused);
  return got;
}

void PosixSerialPort::ProbeCounters() {
  serial_icounter_struct ic{};
  haveCounters_ = !(::ioctl(fd_, TIOCGICOUNT, &ic) != 0 && Unsupported(errno));
  polling_ = !haveCounters_;
}

int PosixSerialPort::ReadSnapshot(Snapshot& snap) {
  const int fd = fd_;  // only the watcher (or Open before it starts) replaces fd_
  int bits = 0;
  if (!haveCounters_) {
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return errno;
    snap.cts = (bits & TIOCM_CTS) != 0;
    snap.dsr = (bits & TIOCM_DSR) != 0;
    return 0;
  }
  // Counters and levels come from two ioctls; retry until no edge fell between them, so the
  // level after the last counted edge is the level read.
  serial_icounter_struct before{}, after{};
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::ioctl(fd, TIOCGICOUNT, &before) != 0) return errno;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return errno;
    if (::ioctl(fd, TIOCGICOUNT, &after) != 0) return errno;
    if (before.cts == after.cts && before.dsr == after.dsr) break;
  }
  snap.ctsCount = after.cts;
  snap.dsrCount = after.dsr;
  snap.cts = (bits & TIOCM_CTS) != 0;
  snap.dsr = (bits & TIOCM_DSR) != 0;
  return 0;
}

void PosixSerialPort::Status(GateStatus::Kind kind, const std::string& text, const Snapshot& snap) {
  std::lock_guard lock(sinkMutex_);
  if (!statusSink_) return;
  GateStatus status;
  status.kind = kind;
  status.text = text;
  status.cts = snap.cts;
  status.dsr = snap.dsr;
  status.polling = polling_;
  status.adapter = adapter_;
  status.priority = priority_;
  statusSink_(status);
}

std::string PosixSerialPort::ModeText() const {
  return polling_ ? "polling DSR and CTS every 1 ms (the driver cannot wait for line changes)"
                  : "waiting for DSR and CTS changes";
}

void PosixSerialPort::Run() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, WakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // A real-time priority shortens the wake-up after an edge where the system allows it.
  priority_ = RaisePriority(kWatcherPriority);

  // A device that did not open is told when it does.
  if (!awaited_) {
    Status(polling_ ? GateStatus::Polling : GateStatus::Watching,
           "Gate port " + device_ + ": " + ModeText(), last_);
  }
  while (!stop_) {
    State state;
    {
      std::lock_guard lock(mutex_);
      state = state_;
    }
    if (state == State::Lost) {
      TryReopen();
    } else if (polling_) {
      PollOnce();
    } else {
      WatchOnce();
    }
  }
  {
    std::lock_guard lock(wakeMutex_);
    exited_ = true;
  }
  wake_.notify_all();
}

void PosixSerialPort::WatchOnce() {
  Snapshot now;
  if (const int err = ReadSnapshot(now); err != 0) return Lose(err);
  const std::int64_t readAt = NowNs();
  if (now.ctsCount != last_.ctsCount || now.dsrCount != last_.dsrCount) {
    // Edges found on the first reading after a wake-up were there when it woke (or when the
    // guard saw them); any found on a later reading fell after it: stamp them now.
    Report(now, wokeAt_ != 0 ? wokeAt_ : readAt, sighted_);
    wokeAt_ = 0;
    sighted_.n = 0;
    return;  // read again before waiting: TIOCMIWAIT only wakes for changes after it began
  }
  wokeAt_ = 0;
  sighted_.n = 0;
  {
    std::lock_guard lock(guardMutex_);
    waiting_ = true;
    ++waitSeq_;
    seen_ = last_;
    announcedAt_ = readAt;
    sightings_.n = 0;
  }
  const int r = ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR);
  const std::int64_t t = NowNs();
  const int err = r == 0 ? 0 : errno;
  {
    std::lock_guard lock(guardMutex_);
    waiting_ = false;
    sighted_ = std::exchange(sightings_, Sightings{});
  }
  PokeGuard();
  if (r == 0 || err == EINTR) {
    // Woken by an edge, by the guard or by Close(): the re-read tells which edges there are.
    wokeAt_ = t;
    return;
  }
  sighted_.n = 0;
  if (Unsupported(err)) {
    polling_ = true;
    Status(GateStatus::Polling, "Gate port " + device_ + ": " + ModeText(), last_);
  } else {
    Lose(err);
  }
}

void PosixSerialPort::PokeGuard() {
  {
    std::lock_guard lock(wakeMutex_);
    poked_ = true;
  }
  wake_.notify_all();
}

// TIOCMIWAIT takes its own copy of the counters when it begins; an edge between the watcher's
// last reading and that copy does not wake it (a watcher preempted there widens the gap). The
// guard reads the counters while the watcher waits; when they moved on and the watcher still
// sits in the same wait a look later, the wait missed them, and the guard interrupts it.
// Each look that saw the counters move is kept with its time, and the edges it saw are stamped
// with it: a missed edge lies before that look and after the one before it. So that this is
// within a fraction of a millisecond, the guard looks closely while a gap may be open: between
// waits and for a while after each wait begins; after that, a miss needs a watcher preempted for
// that long, and a slow look suffices to find it.
void PosixSerialPort::Guard() {
  constexpr auto kCloseLook = std::chrono::microseconds(250);
  constexpr auto kSlowLook = std::chrono::milliseconds(10);
  constexpr std::int64_t kCloseSpanNs = 20'000'000;
  RaisePriority(kGuardPriority);

  std::uint64_t suspectSeq = 0;
  std::chrono::microseconds period = kCloseLook;
  for (;;) {
    {
      std::unique_lock wakeLock(wakeMutex_);
      wake_.wait_for(wakeLock, period, [this] { return stop_.load() || poked_; });
      if (stop_) return;
      poked_ = false;
    }
    period = kSlowLook;
    if (polling_) continue;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Open) continue;
    }
    std::uint64_t seq = 0;
    {
      std::lock_guard lock(guardMutex_);
      if (!waiting_) {
        period = kCloseLook;  // the watcher is about to wait again
        continue;
      }
      seq = waitSeq_;
    }
    serial_icounter_struct ic{};
    std::int64_t at = 0;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Open || ::ioctl(fd_, TIOCGICOUNT, &ic) != 0) continue;
      at = NowNs();
    }
    std::lock_guard lock(guardMutex_);
    // A reading begun before the wait's own is no news about it.
    if (!waiting_ || waitSeq_ != seq) {
      period = kCloseLook;
      continue;
    }
    if (at - announcedAt_ < kCloseSpanNs) period = kCloseLook;
    Sightings& s = sightings_;
    const int cts = s.n > 0 ? s.looks[s.n - 1].ctsCount : seen_.ctsCount;
    const int dsr = s.n > 0 ? s.looks[s.n - 1].dsrCount : seen_.dsrCount;
    if ((ic.cts != cts || ic.dsr != dsr) && s.n < static_cast<int>(s.looks.size())) {
      s.looks[s.n++] = {ic.cts, ic.dsr, at};
    }
    if (s.n == 0) continue;
    if (suspectSeq != seq) {
      suspectSeq = seq;  // it may just be waking up: look once more, soon
      period = kCloseLook;
      continue;
    }
    // Again after a slow look if this one is spent before the wait begins.
    pthread_kill(watcherHandle_, WakeSignal());
    period = kSlowLook;
  }
}

void PosixSerialPort::PollOnce() {
  Snapshot now;
  if (const int err = ReadSnapshot(now); err != 0) return Lose(err);
  const std::int64_t t = NowNs();
  const bool changed = haveCounters_
                           ? (now.ctsCount != last_.ctsCount || now.dsrCount != last_.dsrCount)
                           : (now.cts != last_.cts || now.dsr != last_.dsr);
  if (changed) Report(now, t, Sightings{});
  timespec pause{0, 1'000'000};
  ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);  // EINTR on Close is fine
}

void PosixSerialPort::Report(const Snapshot& now, std::int64_t timeNs, const Sightings& seen) {
  auto count = [this](int before, int after, bool levelBefore, bool levelAfter) {
    if (!haveCounters_) return levelBefore != levelAfter ? 1 : 0;
    const int n = after - before;
    return n >= 0 ? n : (levelBefore != levelAfter ? 1 : 0);
  };
  const int cts = count(last_.ctsCount, now.ctsCount, last_.cts, now.cts);
  const int dsr = count(last_.dsrCount, now.dsrCount, last_.dsr, now.dsr);
  // Each edge is stamped when it was first seen: by the guard's look that saw it, if that came
  // before the wake-up, else by the wake-up. Never before it happened.
  auto stamp = [&](GateLine line, int i) {
    for (int k = 0; k < seen.n; ++k) {
      const auto& look = seen.looks[k];
      const int n =
          line == GateLine::Cts ? look.ctsCount - last_.ctsCount : look.dsrCount - last_.dsrCount;
      if (n > i) return std::min(look.at, timeNs);
    }
    return timeNs;
  };
  // Every counted edge is one report; the levels alternate and end at the level read now.
  std::vector<GateEdge> edges;
  edges.reserve(static_cast<std::size_t>(cts) + static_cast<std::size_t>(dsr));
  for (int i = 0; i < cts; ++i) {
    edges.push_back({GateLine::Cts, ((cts - 1 - i) % 2 == 0) == now.cts, stamp(GateLine::Cts, i)});
  }
  for (int i = 0; i < dsr; ++i) {
    edges.push_back({GateLine::Dsr, ((dsr - 1 - i) % 2 == 0) == now.dsr, stamp(GateLine::Dsr, i)});
  }
  // In time order. Edges on both lines seen at one moment have no known order: CTS goes first,
  // and the operator is told.
  std::stable_sort(edges.begin(), edges.end(),
                   [](const GateEdge& a, const GateEdge& b) { return a.timeNs < b.timeNs; });
  bool unordered = false;
  for (std::size_t i = 1; i < edges.size(); ++i) {
    unordered |= edges[i].timeNs == edges[i - 1].timeNs && edges[i].line != edges[i - 1].line;
  }
  last_ = now;
  {
    std::lock_guard lock(sinkMutex_);
    if (edgeSink_) {
      for (const GateEdge& edge : edges) edgeSink_(edge);
    }
  }
  if (!unordered) return;
  ++orderUnknown_;
  Status(GateStatus::OrderUnknown,
         "Entry and exit changed within one reading of the gate port (" +
             std::to_string(orderUnknown_) + (orderUnknown_ == 1 ? " time" : " times") +
             "): their order is unknown, so the exit was taken first and a run may end in a "
             "time-out",
         now);
}

void PosixSerialPort::Lose(int err) {
  {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = State::Lost;
  }
  wokeAt_ = 0;
  sighted_.n = 0;
  if (lostTold_) return;
  lostTold_ = true;
  Status(GateStatus::Lost,
         "Gate port " + device_ + " lost (" + Describe(err) + "); waiting for it to come back",
         Snapshot{});
}

void PosixSerialPort::TryReopen() {
  {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, reopenInterval_, [this] { return stop_.load(); });
    if (stop_) return;
  }
  int fd = -1;
  if (OpenDevice(fd) != 0) return;
  {
    std::lock_guard lock(mutex_);
    if (ApplyLines(fd) != 0) {
      ::close(fd);
      return;
    }
    fd_ = fd;
    state_ = State::Open;
  }
  // It may be another adapter now.
  FindAdapter(fd);
  ProbeCounters();
  Snapshot now;
  if (const int err = ReadSnapshot(now); err != 0) return Lose(err);
  // Levels that changed while the device was away were not seen as edges: start afresh.
  last_ = now;
  lostTold_ = false;
  const char* how = std::exchange(awaited_, false) ? " opened; " : " reopened; ";
  Status(GateStatus::Reopened, "Gate port " + device_ + how + ModeText(), now);
}

}  // namespace zelvora
