// Start-up of the real program against huge and endless files: for each case, the CPU time the
// start-up takes (until the program has been idle for a second), and its peak memory.
//
//   start_huge <program> [list MB]   (default 300; the program is run offscreen, on the
//                                     simulated port, in a scratch home and working folder)
//
// Each start runs with its address space limited to 2 GB, so that a program that reads
// without bound fails there instead of taking the machine's memory.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The CPU time of `pid` so far, in clock ticks; -1 once it is gone.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

void Measure(const std::string& label, const std::string& program, const fs::path& home) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{2ull << 30, 2ull << 30};
    setrlimit(RLIMIT_AS, &limit);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (chdir((home / "work").c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), "--port=simulated", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Busy until its CPU time stands still for a second (or it ended).
  long last = -2;
  auto still = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = false;
  rusage usage{};
  for (;;) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      ended = true;
      break;
    }
    const long now = CpuTicks(pid);
    if (now != last) {
      last = now;
      still = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still > std::chrono::seconds(1)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - 1.0;
  if (!ended) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
  }
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%-38s start-up CPU %7.2f s, wall %7.2f s, peak memory %7.1f MB%s\n", label.c_str(),
              cpu, ended ? wall + 1.0 : wall, usage.ru_maxrss / 1024.0,
              ended ? (WIFSIGNALED(status) ? "  (died: signal)" : "  (ended by itself)") : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_huge <program> [list MB]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]);
  const long listMb = argc > 2 ? std::atol(argv[2]) : 300;
  char pattern[] = "/tmp/zelvora-huge-XXXXXX";
  const fs::path root = mkdtemp(pattern);

  auto fresh = [&](const std::string& name) {
    const fs::path home = root / name;
    for (const char* sub : {"config", "state", "work"}) fs::create_directories(home / sub);
    return home;
  };

  Measure("plain start", program, fresh("plain"));

  fs::path home = fresh("empty-lines");
  {
    std::ofstream out(home / "config/zelvora.ini", std::ios::binary);
    const std::string mb(1 << 20, '\n');
    for (int i = 0; i < 10; ++i) out << mb;
  }
  Measure("settings: 10 MB of empty lines", program, home);

  home = fresh("dev-zero");
  fs::create_symlink("/dev/zero", home / "config/zelvora.ini");
  Measure("settings: a link to /dev/zero", program, home);

  home = fresh("huge-list");
  {
    std::ofstream out(home / "work/list.txt", std::ios::binary);
    std::string mb;
    while (mb.size() < (1u << 20)) mb += "Competitor " + std::to_string(mb.size() % 997) + "\n";
    for (long i = 0; i < listMb; ++i) out << mb;
  }
  Measure("competitor list: " + std::to_string(listMb) + " MB", program, home);

  fs::remove_all(root);
  return 0;
}
