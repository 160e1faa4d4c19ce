#include "close_on_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <system_error>
#include <utility>

namespace zelvora {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe stays open for the life of the process: a signal may reach another thread at any
// moment, and its write must never land in a descriptor that was closed and reused.
int pipeFds[2] = {-1, -1};

extern "C" void OnSignal(int) {
  // Only an async-signal-safe write here; the program is closed on its main thread.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

CloseOnSignals::CloseOnSignals(std::function<void()> close) : close_(std::move(close)) {
  if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Arrived(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // the program's own system calls go on undisturbed
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

CloseOnSignals::~CloseOnSignals() {
  for (int s : kSignals) ::signal(s, SIG_DFL);
}

void CloseOnSignals::Arrived() {
  char bytes[64];
  while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
  }
  // A second signal during the close finds it done already (the close runs once).
  close_();
  // exit() also ends nested loops: a message box left open must not keep the program alive.
  QCoreApplication::exit(0);
}

}  // namespace zelvora
