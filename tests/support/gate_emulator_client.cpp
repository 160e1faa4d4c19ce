/*
 * Client for the preloaded gate emulator's control socket. PreloadGateEmulator restarts the
 * process with the emulator library in LD_PRELOAD and its environment set. A GateEmulator then
 * connects to the per-pid Unix socket and speaks one text line per command. Each reply is one line
 * that must begin with "ok". ReadLine strips that prefix and keeps any extra bytes in buffer_ for
 * the next reply. Send and Run pipeline several commands in one send, then read one reply per
 * command in order.
 */
#include "gate_emulator_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelvora::test {
namespace {

// Throws rather than returning an empty string, so an unset or empty variable is reported by its
// name.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

}  // namespace

void PreloadGateEmulator(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  // Both the library in LD_PRELOAD and ZELVORA_EMU_DEVICE mean the restart already happened;
  // returning here stops an endless chain of execv calls.
  if (preload && std::strstr(preload, ZELVORA_GATE_EMU_LIB) && std::getenv("ZELVORA_EMU_DEVICE")) {
    return;
  }
  std::string libs = ZELVORA_GATE_EMU_LIB;
  // Any existing preload entries are kept after the emulator library, separated by ':'.
  if (preload && *preload) libs += std::string(":") + preload;
  setenv("LD_PRELOAD", libs.c_str(), 1);
  // Overwrite flag 0: values the caller already exported are left as they are.
  setenv("ZELVORA_EMU_DEVICE", "/dev/ttyEMU0", 0);
  // "%p" stays literal; SocketFor later puts the pid in its place, and execv keeps the pid, so the
  // restarted process finds its own socket.
  setenv("ZELVORA_EMU_SOCKET", "/tmp/zelvora-emu-%p.sock", 0);
  // A successful execv does not return, so reaching the throw means the restart failed.
  execv("/proc/self/exe", argv);
  throw std::runtime_error(std::string("cannot restart under the gate emulator: ") +
                           std::strerror(errno));
}

std::string GateEmulator::Device() {
  return Env("ZELVORA_EMU_DEVICE");
}

std::string GateEmulator::SocketFor(int pid) {
  std::string path = Env("ZELVORA_EMU_SOCKET");
  // Only the first "%p" is replaced, e.g. "/tmp/zelvora-emu-%p.sock" with pid 4242 becomes
  // "/tmp/zelvora-emu-4242.sock".
  if (const auto at = path.find("%p"); at != std::string::npos) {
    path.replace(at, 2, std::to_string(pid));
  }
  return path;
}

std::int64_t GateEmulator::NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // E.g. tv_sec 3 and tv_nsec 5 give 3000000005.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

GateEmulator::GateEmulator() : GateEmulator(SocketFor(getpid())) {}

GateEmulator::GateEmulator(const std::string& socketPath, int timeoutMs) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path longer than sun_path to fit, always NUL-terminated.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  // Milliseconds to nanoseconds: the default 5000 ms adds 5000000000.
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1'000'000;
  for (;;) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
    ::close(fd_);
    fd_ = -1;
    if (NowNs() > deadline) {
      throw std::runtime_error("gate emulator not reachable at " + socketPath +
                               " (is it preloaded?)");
    }
    // Retries every 10 ms until the emulator's socket accepts or the deadline passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

GateEmulator::~GateEmulator() {
  if (fd_ >= 0) ::close(fd_);
}

std::string GateEmulator::ReadLine() {
  for (;;) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      // The line is erased before the check, so after an error reply the stream stays aligned for
      // the next command.
      if (line.rfind("ok", 0) != 0) throw std::runtime_error("gate emulator: " + line);
      // Drops "ok " (three characters): "ok 123" gives "123", a bare "ok" gives an empty string.
      return line.size() > 3 ? line.substr(3) : std::string();
    }
    char chunk[512];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // End of stream (0) and read errors (-1) both end the session.
    if (n <= 0) throw std::runtime_error("gate emulator closed the connection");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string GateEmulator::Call(const std::string& line) {
  const std::string out = line + "\n";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; a short send also
  // counts as failure.
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    throw std::runtime_error("gate emulator: send failed");
  }
  return ReadLine();
}

std::vector<std::string> GateEmulator::Send(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    throw std::runtime_error("gate emulator: send failed");
  }
  std::vector<std::string> replies;
  // Replies are read in command order; an error reply throws and leaves the later replies unread.
  for (std::size_t i = 0; i < lines.size(); ++i) replies.push_back(ReadLine());
  return replies;
}

std::vector<std::int64_t> GateEmulator::Run(const std::vector<Step>& steps) {
  std::vector<std::string> lines;
  for (const Step& step : steps) {
    std::string line = "at " + std::to_string(step.atNs);
    // An empty optional leaves its key out, so that line is untouched by the step.
    if (step.cts) line += *step.cts ? " cts=1" : " cts=0";
    if (step.dsr) line += *step.dsr ? " dsr=1" : " dsr=0";
    lines.push_back(line);
  }
  std::vector<std::int64_t> applied;
  // Each reply must be a decimal clock value, or stoll throws.
  for (const std::string& reply : Send(lines)) applied.push_back(std::stoll(reply));
  return applied;
}

std::int64_t GateEmulator::Set(std::optional<bool> cts, std::optional<bool> dsr) {
  // atNs 0 applies the change at once.
  return Run({Step{0, cts, dsr}}).front();
}

GateEmulator::Lines GateEmulator::Get() {
  std::istringstream in(Call("get"));
  // Lines{} zero-initialises, so keys absent from the reply read as false or 0.
  Lines lines{};
  std::string field;
  while (in >> field) {
    const auto eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const int value = std::stoi(field.substr(eq + 1));
    if (key == "dtr") lines.dtr = value != 0;
    if (key == "rts") lines.rts = value != 0;
    if (key == "cts") lines.cts = value != 0;
    if (key == "dsr") lines.dsr = value != 0;
    if (key == "opens") lines.opens = value;
    if (key == "open") lines.openFds = value;
  }
  return lines;
}

void GateEmulator::Unplug() {
  Call("unplug");
}
void GateEmulator::Replug() {
  Call("replug");
}

void GateEmulator::Serial(bool emulate, const std::string& latencyFile) {
  // E.g. Serial(true, "/tmp/lat") sends "serial 1 /tmp/lat"; an empty file name drops the
  // argument.
  Call(std::string("serial ") + (emulate ? "1" : "0") +
       (latencyFile.empty() ? std::string() : " " + latencyFile));
}

void GateEmulator::Hold(const std::string& point) {
  Call("hold " + point);
}

bool GateEmulator::Parked(const std::string& point) {
  // Any runtime_error, including a closed connection, reads as not parked.
  try {
    Call("parked " + point);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void GateEmulator::Release(const std::string& point) {
  Call("release " + point);
}

GateEmulator::Stats GateEmulator::GetStats() {
  std::istringstream in(Call("stats"));
  Stats stats;
  std::string field;
  while (in >> field) {
    const auto eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const long long value = std::stoll(field.substr(eq + 1));
    if (key == "edges") stats.edges = static_cast<long>(value);
    if (key == "reads") stats.reads = static_cast<long>(value);
    if (key == "merged_reads") stats.mergedReads = static_cast<long>(value);
    if (key == "merged_edges") stats.mergedEdges = static_cast<long>(value);
    if (key == "both_lines") stats.bothLines = static_cast<long>(value);
    if (key == "first_read") stats.firstReadNs = value;
    if (key == "read_edges") stats.readEdges = static_cast<long>(value);
    if (key == "waiting") stats.waiting = static_cast<int>(value);
  }
  return stats;
}

bool GateEmulator::WatcherWaits(int timeoutMs) {
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1'000'000;
  for (;;) {
    const Stats s = GetStats();
    // A wait begun before the last reading has ended (one thread reads, then waits).
    if (s.waiting > 0 && s.readEdges == s.edges) return true;
    if (NowNs() > deadline) return false;
    // Polls the stats every millisecond until the condition holds or the deadline passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void GateEmulator::Support(bool miwait, bool icount, std::int64_t gapNs) {
  // E.g. Support(true, false, 500) sends "support miwait=1 icount=0 gap=500".
  Call(std::string("support miwait=") + (miwait ? "1" : "0") + " icount=" + (icount ? "1" : "0") +
       " gap=" + std::to_string(gapNs));
}

}  // namespace zelvora::test
