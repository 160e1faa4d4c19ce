#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "outbox.h"
#include "outbox_queue.h"
#include "run_export.h"

namespace zelvora {

namespace {

using Clock = std::chrono::steady_clock;

// Runs published but not yet taken; more wait on disk, read as room is made.
constexpr std::size_t kInFlight = 20;
// What the close gives a connected broker to take "offline", and the longest it waits for the
// thread: the close stays under a second.
constexpr std::chrono::milliseconds kGoodbye{500};
constexpr std::chrono::milliseconds kCloseLongest{800};

const char* UnitOfLine(const std::string& text) {
  if (text.ends_with(",KMH")) return "kmh";
  if (text.ends_with(",MPH")) return "mph";
  return "sec";
}

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};

void InitLibrary() {
  // Never cleaned up: a publisher thread left behind at exit may still be inside the library.
  static LibraryInit init;
}

}  // namespace

std::string BrokerSessionId(std::chrono::system_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

std::string LastRunJson(const std::string& runJson, const std::string& unit) {
  return runJson.substr(0, runJson.size() - 1) + ",\"unit\":\"" + unit + "\"}";
}

struct MqttPublisher::Shared {
  MqttPublisherOptions options;
  std::optional<BrokerAddress> address;
  std::optional<std::string> password;
  std::string settingsError;  // set once, before the thread starts
  std::unique_ptr<OutboxQueue> queue;
  int wakeFd = -1;

  mutable std::mutex mutex;
  std::optional<std::string> state;
  bool stop = false;
  bool finished = false;
  std::condition_variable finishedChanged;
  // What the operator sees.
  enum class Link { Connecting, Online, Away } link = Link::Connecting;
  std::string lastError;  // why the broker is away
  std::function<void()> changeSink;

  std::string Where() const { return options.settings.url + ", course " + options.settings.course; }

  void Changed() {
    std::function<void()> sink;
    {
      std::lock_guard lock(mutex);
      sink = changeSink;
    }
    if (sink) sink();
  }

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
  }
};

// The publisher's thread: the only one that touches the broker connection. The messages and
// their keeping are the queue's; here they are only sent and acknowledged.
class MqttPublisher::Worker {
 public:
  explicit Worker(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  void Run() {
    Clock::time_point nextAttempt = Clock::now();
    auto retry = s_->options.retryFirst;
    const auto failed = [&] {
      nextAttempt = Clock::now() + retry;
      retry = std::min(retry * 2, s_->options.retryLongest);
    };
    for (;;) {
      if (s_->queue->Maintain()) s_->Changed();
      if (Stopping()) break;
      const auto now = Clock::now();
      if (!mosq_ && now >= nextAttempt && !Connect()) failed();
      if (mosq_ && !connected_ && now - connectStart_ > s_->options.answerTimeout) {
        Drop(NoAnswer());
        failed();
      }
      if (connected_) {
        retry = s_->options.retryFirst;
        SendState();
        SendQueued();
      }
      auto timeout = mosq_ ? std::chrono::milliseconds(100)
                           : std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::max(nextAttempt - Clock::now(), Clock::duration::zero()));
      // Filing is tried again while messages wait in memory.
      if (s_->queue->InMemory() > 0) timeout = std::min(timeout, s_->options.retryLongest / 2);
      Wait(timeout);
      if (mosq_ && !Service()) failed();
    }
    Goodbye();
    std::lock_guard lock(s_->mutex);
    s_->finished = true;
    s_->finishedChanged.notify_all();
  }

 private:
  bool Stopping() const {
    std::lock_guard lock(s_->mutex);
    return s_->stop;
  }

  void SetLink(Shared::Link link, const std::string& error) {
    {
      std::lock_guard lock(s_->mutex);
      if (s_->link == link && (error.empty() || s_->lastError == error)) return;
      s_->link = link;
      if (!error.empty()) s_->lastError = error;
    }
    s_->Changed();
  }

  std::string HostPort() const {
    const BrokerAddress& a = *s_->address;
    return (a.host.find(':') == std::string::npos ? a.host : "[" + a.host + "]") + ":" +
           std::to_string(a.port);
  }

  // Why an attempt is given up when its time is over.
  std::string NoAnswer() const {
    const std::string within = " within " + Seconds(s_->options.answerTimeout);
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = mosquitto_socket(mosq_);
    if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
      return "the broker took the connection but did not answer" + within;
    }
    return "no answer from " + HostPort() + within;
  }

  static std::string Seconds(std::chrono::milliseconds ms) {
    char text[32];
    if (ms.count() % 1000 == 0) {
      std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms.count() / 1000));
    } else {
      std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000);
    }
    return text;
  }

  bool Connect() {
    const BrokerSettings& set = s_->options.settings;
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_) {
      SetLink(Shared::Link::Away, "out of memory");
      return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &Worker::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &Worker::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &Worker::OnPublish);
    mosquitto_log_callback_set(mosq_, &Worker::OnLog);
    const std::string statusTopic = Prefix() + "status";
    mosquitto_will_set(mosq_, statusTopic.c_str(), 7, "offline", 1, true);
    if (!set.user.empty() || s_->password) {
      mosquitto_username_pw_set(mosq_, set.user.empty() ? nullptr : set.user.c_str(),
                                s_->password ? s_->password->c_str() : nullptr);
    }
    if (s_->address->tls) {
      // The file was checked at the start; it may have gone since.
      const int rc =
          set.caFile.empty()
              ? mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
              : mosquitto_tls_set(mosq_, set.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        Destroy();
        std::string error;
        SetLink(Shared::Link::Away, CheckCaFile(set.caFile, error)
                                        ? std::string("TLS: ") + mosquitto_strerror(rc)
                                        : error);
        return false;
      }
    }
    connected_ = false;
    tcpUp_ = false;
    tlsError_.clear();
    connectStart_ = Clock::now();
    // Without waiting for the connection: a host whose packets are dropped would hold the
    // thread, and the close, for minutes. The attempt is timed here instead.
    const int rc = mosquitto_connect_async(mosq_, s_->address->host.c_str(), s_->address->port,
                                           static_cast<int>(s_->options.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
      const std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                   : std::string(mosquitto_strerror(rc));
      Destroy();
      SetLink(Shared::Link::Away, "cannot connect to " + HostPort() + ": " + why);
      return false;
    }
    // The answer (CONNACK) comes through Service.
    return true;
  }

  void Destroy() {
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
    tcpUp_ = false;
    lost_ = false;
    // Whatever the broker had not acknowledged goes again on the next connection.
    s_->queue->SendAgain();
    byMid_.clear();
    stateSent_.reset();
  }

  void Drop(const std::string& why) {
    Destroy();
    SetLink(Shared::Link::Away, why);
  }

  std::string Prefix() const { return "zelvora/" + s_->options.settings.course + "/"; }

  // Waits for the broker's socket, a wake from the window's thread, or the time.
  void Wait(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{s_->wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t n = 1;
    if (mosq_ && mosquitto_socket(mosq_) >= 0) {
      fds[1].fd = mosquitto_socket(mosq_);
      // Writable once a connection in progress is made.
      fds[1].events =
          static_cast<short>(POLLIN | (!tcpUp_ || mosquitto_want_write(mosq_) ? POLLOUT : 0));
      n = 2;
    }
    const int count = poll(fds, n, static_cast<int>(timeout.count()));
    if (count > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t r = read(s_->wakeFd, &value, sizeof value);
    }
    readable_ = n == 2 && count > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP));
    writable_ = n == 2 && count > 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP));
  }

  // Reads, writes and keeps the connection alive; false when it was lost.
  bool Service() {
    if (!tcpUp_) {
      if (!readable_ && !writable_) return true;  // still on its way
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(mosquitto_socket(mosq_), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
      if (error != 0) {
        Drop("cannot connect to " + HostPort() + ": " + std::strerror(error));
        return false;
      }
      tcpUp_ = true;
    }
    int rc = MOSQ_ERR_SUCCESS;
    // TLS may hold bytes that the socket no longer shows.
    if (readable_ || s_->address->tls) rc = mosquitto_loop_read(mosq_, 1);
    if (!refused_.empty()) {
      Drop("the broker refused the connection: " + refused_);
      refused_.clear();
      return false;
    }
    if (lost_) {
      lost_ = false;
      Drop("the broker closed the connection");
      return false;
    }
    if (mosq_ && rc == MOSQ_ERR_SUCCESS && (writable_ || mosquitto_want_write(mosq_))) {
      rc = mosquitto_loop_write(mosq_, 1);
    }
    if (mosq_ && rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (!mosq_) return false;  // a callback dropped it
    if (rc == MOSQ_ERR_SUCCESS) return true;
    Drop(Failure(rc));
    return false;
  }

  // Why the connection failed, in the words the operator needs.
  std::string Failure(int rc) const {
    if (!tlsError_.empty()) {
      if (tlsError_.find("certificate verify failed") != std::string::npos) {
        const std::string& ca = s_->options.settings.caFile;
        return "the broker's certificate could not be verified against " +
               (ca.empty() ? std::string("the system's certificate authorities") : ca);
      }
      return "TLS: " + tlsError_;
    }
    const std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                 : std::string(mosquitto_strerror(rc));
    return connected_ ? "the connection was lost: " + why : "no answer: " + why;
  }

  void SendState() {
    std::optional<std::string> state;
    {
      std::lock_guard lock(s_->mutex);
      state = s_->state;
    }
    if (!state || state == stateSent_) return;
    const std::string topic = Prefix() + "state";
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(state->size()),
                          state->data(), 1, true) == MOSQ_ERR_SUCCESS) {
      stateSent_ = state;
    }
  }

  void SendQueued() {
    bool skipped = false;
    while (mosq_ && byMid_.size() < kInFlight) {
      const std::size_t before = s_->queue->Waiting();
      std::optional<OutboxQueue::Outgoing> next = s_->queue->NextToSend();
      skipped = skipped || s_->queue->Waiting() != before;  // a damaged one set aside
      if (!next) break;
      int mid = 0;
      const OutboxMessage& m = next->message;
      const int rc =
          mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                            m.payload.data(), 1, true);
      if (rc != MOSQ_ERR_SUCCESS) {
        Drop(std::string("publishing failed: ") + mosquitto_strerror(rc));
        break;
      }
      byMid_[mid] = next->ticket;
    }
    if (skipped) s_->Changed();
  }

  void Acknowledged(int mid) {
    const auto it = byMid_.find(mid);
    if (it == byMid_.end()) return;  // the state's messages are not followed
    s_->queue->Taken(it->second);
    byMid_.erase(it);
    s_->Changed();
  }

  void Goodbye() {
    if (!mosq_ || !connected_) {
      Destroy();
      return;
    }
    int mid = 0;
    const std::string topic = Prefix() + "status";
    goodbyeMid_ = -1;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
      goodbyeMid_ = mid;
      const auto deadline = Clock::now() + kGoodbye;
      while (mosq_ && goodbyeMid_ != 0 && Clock::now() < deadline) {
        Wait(std::chrono::milliseconds(20));
        if (!Service()) break;
      }
    }
    if (mosq_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop_write(mosq_, 1);
    }
    Destroy();
  }

  static void OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* w = static_cast<Worker*>(self);
    if (rc != 0) {
      // Not from inside the library's own call: the connection is dropped after it returns.
      w->refused_ = mosquitto_connack_string(rc);
      return;
    }
    w->connected_ = true;
    const std::string topic = w->Prefix() + "status";
    mosquitto_publish(mosq, nullptr, topic.c_str(), 6, "online", 1, true);
    w->SetLink(Shared::Link::Online, {});
  }

  static void OnDisconnect(mosquitto*, void* self, int) {
    static_cast<Worker*>(self)->lost_ = true;
  }

  static void OnPublish(mosquitto*, void* self, int mid) {
    auto* w = static_cast<Worker*>(self);
    if (mid == w->goodbyeMid_) w->goodbyeMid_ = 0;
    w->Acknowledged(mid);
  }

  // The library tells a failed handshake only as "a TLS error": its log names the cause.
  static void OnLog(mosquitto*, void* self, int level, const char* text) {
    auto* w = static_cast<Worker*>(self);
    if (level == MOSQ_LOG_ERR && text && std::strncmp(text, "OpenSSL Error", 13) == 0 &&
        w->tlsError_.empty()) {
      const char* colon = std::strstr(text, "]: ");
      w->tlsError_ = std::string(colon ? colon + 3 : text).substr(0, 200);
    }
  }

 private:
  std::shared_ptr<Shared> s_;
  std::string refused_;   // the broker's answer refused the connection
  std::string tlsError_;  // the first TLS error the library logged for this attempt
  bool lost_ = false;     // the library saw the connection end
  mosquitto* mosq_ = nullptr;
  bool tcpUp_ = false;  // the connection in progress is made
  bool connected_ = false;
  bool readable_ = false;
  bool writable_ = false;
  Clock::time_point connectStart_;
  std::unordered_map<int, std::uint64_t> byMid_;  // in flight: the queue's tickets
  std::optional<std::string> stateSent_;
  int goodbyeMid_ = -1;
};

MqttPublisher::MqttPublisher(MqttPublisherOptions options) : separators_(options.separators) {
  InitLibrary();
  shared_ = std::make_shared<Shared>();
  Shared& s = *shared_;
  s.options = std::move(options);
  const BrokerSettings& set = s.options.settings;
  prefix_ = "zelvora/" + set.course + "/";
  runPrefix_ = prefix_ + "run/" + s.options.session + "/";
  std::string error;
  s.address = ParseBrokerUrl(set.url, error);
  if (s.address && !ValidCourseName(set.course, error)) s.address.reset();
  if (s.address && !set.passwordFile.empty()) {
    s.password = ReadPasswordFile(set.passwordFile, error);
    if (!s.password) s.address.reset();
  }
  if (s.address && s.address->tls && !CheckCaFile(set.caFile, error)) s.address.reset();
  if (!s.address) {
    s.settingsError = error;
    return;
  }
  OutboxQueueOptions queue;
  queue.directory =
      s.options.outboxDirectory.empty() ? Outbox::DefaultDirectory() : s.options.outboxDirectory;
  queue.journalDirectory = s.options.journalDirectory;
  queue.separators = s.options.separators;
  s.queue = std::make_unique<OutboxQueue>(std::move(queue));
  s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) {
    s.settingsError = "The broker link cannot start: no event descriptor";
    s.address.reset();
    return;
  }
  std::thread([shared = shared_] {
    Worker worker(shared);
    worker.Run();
    close(shared->wakeFd);
  }).detach();
}

MqttPublisher::~MqttPublisher() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.changeSink = {};
    if (!s.address) return;
    s.stop = true;
  }
  s.Wake();
  // The thread never waits for a connection (its name lookup aside): past a moment, the
  // program does not wait for it; the outbox and the journal keep everything.
  std::unique_lock lock(s.mutex);
  s.finishedChanged.wait_for(lock, kCloseLongest, [&] { return s.finished; });
}

void MqttPublisher::Queue(std::string topic, std::string payload) {
  Shared& s = *shared_;
  if (!s.address) return;
  s.queue->Add(OutboxMessage{std::move(topic), std::move(payload)});
  s.Wake();
  s.Changed();
}

void MqttPublisher::Publish(const TMeasurement& m, const std::string& text) {
  if (m.GetNumber() >= lastNumber_) {
    lastNumber_ = m.GetNumber();
    lastUnit_ = UnitOfLine(text);
  }
  Republish(m);
}

void MqttPublisher::Republish(const TMeasurement& m) {
  const std::string json = RunJson(m, separators_);
  Queue(RunTopic(runPrefix_, m), json);
  // A change to an earlier run leaves "last" as it is.
  if (m.GetNumber() == lastNumber_) Queue(prefix_ + "last", LastRunJson(json, lastUnit_));
}

void MqttPublisher::PenaltyChanged(const TMeasurement& m) {
  Republish(m);
}

void MqttPublisher::RemarkChanged(const TMeasurement& m) {
  Republish(m);
}

void MqttPublisher::StateChanged(TMeasureState state) {
  Shared& s = *shared_;
  if (!s.address) return;
  {
    std::lock_guard lock(s.mutex);
    s.state = StateName(state);
  }
  s.Wake();
}

std::string MqttPublisher::StoreError() const {
  const Shared& s = *shared_;
  if (!s.queue) return {};
  std::string error = s.queue->StoreError();
  if (error.empty()) return error;
  return error + ". Results for the broker wait in memory until it can be written";
}

std::string MqttPublisher::RunLogNote() const {
  return shared_->queue ? BrokerRunLogNote(runPrefix_) : std::string();
}

std::string MqttPublisher::StatusText() const {
  const Shared& s = *shared_;
  if (!s.settingsError.empty()) return "Broker: nothing is published. " + s.settingsError + ".";
  const std::size_t waiting = s.queue->Waiting();
  const std::size_t inMemory = s.queue->InMemory();
  const std::string store = s.queue->StoreError();
  const std::string notes = s.queue->Notes();
  std::lock_guard lock(s.mutex);
  std::string text = "Broker " + s.Where() + ": ";
  switch (s.link) {
    case Shared::Link::Connecting:
      text += "connecting";
      break;
    case Shared::Link::Online:
      text += "online";
      break;
    case Shared::Link::Away:
      text += "away (" + s.lastError + ")";
      break;
  }
  text += ", " + std::to_string(waiting) + " message" + (waiting == 1 ? "" : "s") + " waiting";
  if (inMemory > 0) text += ", " + std::to_string(inMemory) + " of them in memory only";
  if (!store.empty()) text += ". " + store;
  if (!notes.empty()) text += ". " + notes;
  return text;
}

std::string MqttPublisher::ShortText() const {
  const Shared& s = *shared_;
  if (!s.settingsError.empty()) return "MQTT: off";
  const std::size_t waiting = s.queue->Waiting();
  // A store that fails is the first thing to see.
  const std::string kept = s.queue->StoreError().empty() ? "" : ", not on disk";
  std::lock_guard lock(s.mutex);
  switch (s.link) {
    case Shared::Link::Online:
      return waiting == 0 ? "MQTT: online" + kept
                          : "MQTT: sending " + std::to_string(waiting) + kept;
    case Shared::Link::Away:
      return "MQTT: away, " + std::to_string(waiting) + " waiting" + kept;
    case Shared::Link::Connecting:
      break;
  }
  return "MQTT: connecting" + kept;
}

void MqttPublisher::SetChangeSink(std::function<void()> sink) {
  std::lock_guard lock(shared_->mutex);
  shared_->changeSink = std::move(sink);
}

std::size_t MqttPublisher::Waiting() const {
  return shared_->queue ? shared_->queue->Waiting() : 0;
}

bool MqttPublisher::Connected() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->link == Shared::Link::Online;
}

std::string MqttPublisher::SettingsError() const {
  return shared_->settingsError;
}

}  // namespace zelvora
