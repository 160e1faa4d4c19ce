// A real mosquitto for a test: its own config file on a free loopback port, no system
// service, stopped and started again at will on the same port; and a subscriber that keeps
// what it hears, for waiting on.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_subscriber.h"

namespace zelvora::testing {

// Generous: the machine may be busy with other builds.
inline constexpr std::chrono::seconds kDeadline{60};

// A TCP socket bound to a loopback port the kernel chose, which is set in `port`; listening
// with `backlog` unless that is negative.
inline int BindLoopback(int& port, int backlog = -1) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listening port may be handed on to a broker once this socket has gone, its connections
  // in TIME_WAIT notwithstanding. Never on one that does not listen: two such sockets could then
  // share a port.
  const int one = 1;
  if (backlog >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t n = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no loopback socket");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A loopback port bound and never listened on: a connection to it is refused.
class RefusingPort {
 public:
  RefusingPort() : fd_(BindLoopback(port_)) {}
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

// A loopback port whose connection attempts go unanswered, as to a host behind a firewall that
// drops them: its listening socket's queue is kept full and never accepted from, so the kernel
// drops every further SYN.
class DroppingPort {
 public:
  DroppingPort() : fd_(BindLoopback(port_, 0)) {
    // The one connection the queue holds, made before anything else tries.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("the queue could not be filled");
    }
  }
  ~DroppingPort() {
    close(filler_);
    close(fd_);
  }
  DroppingPort(const DroppingPort&) = delete;
  DroppingPort& operator=(const DroppingPort&) = delete;
  int Port() const { return port_; }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Connections still trying to reach the port (SYN sent, no answer).
  int Trying() const {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X 02", port_);  // remote port, state SYN_SENT
    std::ifstream tcp("/proc/net/tcp");
    int count = 0;
    for (std::string line; std::getline(tcp, line);) {
      if (line.find(wanted) != std::string::npos) ++count;
    }
    return count;
  }

 private:
  int port_ = 0;
  int fd_;
  int filler_ = -1;
};

// A loopback port that nothing listens on now.
inline int FreePort() {
  return RefusingPort().Port();
}

inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class TestBroker {
 public:
  // `extra` lines go into the config file (a password file, ...).
  // On `port` (0: a free one); started at once unless `start` is false.
  explicit TestBroker(const std::string& folder, int port = 0, bool start = true,
                      const std::string& extra = "allow_anonymous true\n")
      : port_(port ? port : FreePort()), config_(folder + "/mosquitto.conf") {
    std::ofstream(config_) << "listener " << port_ << " 127.0.0.1\n"
                           << "persistence false\n"
                           << "log_dest stderr\nlog_type error\n"
                           << extra;
    if (start) Start();
  }
  ~TestBroker() { Stop(); }

  int Port() const { return port_; }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      execl(ZELVORA_MOSQUITTO, ZELVORA_MOSQUITTO, "-c", config_.c_str(), nullptr);
      _exit(127);
    }
    bool ended = false;
    // A broker that ends at once (a bad config) is not waited for.
    WaitFor([&] { return Accepts(port_) || (ended = waitpid(pid_, nullptr, WNOHANG) == pid_); });
    if (ended) pid_ = -1;
    if (pid_ < 0 || !Accepts(port_)) throw std::runtime_error("mosquitto never came");
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int port_;
  std::string config_;
  pid_t pid_ = -1;
};

// A "broker" that misbehaves: it takes connections on a loopback port and then either never
// answers, or answers the connect and closes the connection as the first publish comes in,
// part of it read.
class FakeBroker {
 public:
  enum class Mode { Silent, DropMidPublish };
  explicit FakeBroker(Mode mode) : mode_(mode), fd_(BindLoopback(port_, 8)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeBroker() { Close(); }
  // Stops listening and drops every connection, so that a real broker can take the port.
  void Close() {
    if (fd_ < 0) return;
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    fd_ = -1;
  }
  int Port() const { return port_; }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }
  int Dropped() const { return dropped_; }

 private:
  void Serve() {
    std::vector<int> open;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      if (mode_ == Mode::Silent) {
        open.push_back(c);  // held, never read, never answered
        continue;
      }
      // CONNECT in, CONNACK out; then the first bytes of the next packet, and gone.
      unsigned char buf[4096];
      if (read(c, buf, sizeof buf) > 0) {
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        [[maybe_unused]] ssize_t w = write(c, connack, sizeof connack);
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 10000) > 0 && read(c, buf, 3) > 0) ++dropped_;
      }
      close(c);
    }
    for (int c : open) close(c);
  }

  Mode mode_;
  int port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

// Everything heard on a filter, in order.
class Listener {
 public:
  Listener(const std::string& url, const std::string& filter, BrokerSettings settings = {}) {
    settings.url = url;
    sub_ = std::make_unique<MqttSubscriber>(
        settings, filter,
        [this](const MqttSubscriber::Message& m) {
          std::lock_guard lock(mutex_);
          heard_.push_back(m);
        },
        [this](const std::string& status) {
          std::lock_guard lock(mutex_);
          status_ = status;
        });
  }
  std::vector<MqttSubscriber::Message> Heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  std::string Status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // The payloads heard on `topic`, in order.
  std::vector<std::string> On(const std::string& topic) const {
    std::vector<std::string> out;
    for (const auto& m : Heard()) {
      if (m.topic == topic) out.push_back(m.payload);
    }
    return out;
  }
  bool Following() const { return Status().starts_with("Following"); }

 private:
  mutable std::mutex mutex_;
  std::vector<MqttSubscriber::Message> heard_;
  std::string status_;
  std::unique_ptr<MqttSubscriber> sub_;
};

}  // namespace zelvora::testing
