#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "outbox.h"
#include "run_export.h"

namespace zelvora {

namespace {

using Clock = std::chrono::steady_clock;

// Runs published but not yet taken; more wait on disk, read as room is made.
constexpr std::size_t kInFlight = 20;
// What the destructor gives a connected broker to take "offline".
constexpr std::chrono::milliseconds kGoodbye{1000};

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
  std::unique_ptr<Outbox> outbox;
  int wakeFd = -1;

  mutable std::mutex mutex;
  // Handed from the window's thread to the publisher's, in order.
  struct Handed {
    std::uint64_t id = 0;  // 0: not on disk
    OutboxMessage message;
  };
  std::deque<Handed> handed;
  std::optional<std::string> state;
  bool stop = false;
  bool finished = false;
  std::condition_variable finishedChanged;
  // What the operator sees.
  enum class Link { Connecting, Online, Away } link = Link::Connecting;
  std::string lastError;   // why the broker is away
  std::string outboxNote;  // why messages are not kept on disk, or were set aside
  std::size_t waiting = 0;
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

// The publisher's thread: the only one that touches the broker connection.
class MqttPublisher::Worker {
 public:
  explicit Worker(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  void Run() {
    // Messages left by earlier starts go first, in their order.
    if (s_->outbox) {
      for (std::uint64_t id : s_->outbox->Waiting()) queue_.push_back(Item{id, std::nullopt});
    }
    Clock::time_point nextAttempt = Clock::now();
    auto retry = s_->options.retryFirst;
    for (;;) {
      TakeHanded();
      if (Stopping()) break;
      const auto now = Clock::now();
      if (!mosq_ && now >= nextAttempt) {
        if (!Connect()) {
          nextAttempt = Clock::now() + retry;
          retry = std::min(retry * 2, s_->options.retryLongest);
        }
      }
      if (mosq_ && !connected_ && now - connectStart_ > s_->options.answerTimeout) {
        Drop("the broker took the connection but did not answer within " +
             std::to_string(s_->options.answerTimeout.count()) + " ms");
        nextAttempt = Clock::now() + retry;
        retry = std::min(retry * 2, s_->options.retryLongest);
      }
      if (connected_) {
        retry = s_->options.retryFirst;
        SendState();
        SendQueued();
      }
      Wait(mosq_ ? std::chrono::milliseconds(100)
                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::max(nextAttempt - Clock::now(), Clock::duration::zero())));
      if (mosq_ && !Service()) {
        nextAttempt = Clock::now() + retry;
        retry = std::min(retry * 2, s_->options.retryLongest);
      }
    }
    Goodbye();
    std::lock_guard lock(s_->mutex);
    s_->finished = true;
    s_->finishedChanged.notify_all();
  }

 private:
  struct Item {
    std::uint64_t id;                      // 0: kept in memory only
    std::optional<OutboxMessage> message;  // read from the outbox when its turn comes
    bool sent = false;
    int mid = 0;
  };

  bool Stopping() const {
    std::lock_guard lock(s_->mutex);
    return s_->stop;
  }

  void TakeHanded() {
    std::vector<std::uint64_t> added;
    {
      std::lock_guard lock(s_->mutex);
      while (!s_->handed.empty()) {
        Shared::Handed& h = s_->handed.front();
        // A message in the outbox is read back when its turn comes: a broker away all day
        // costs disk, not memory.
        if (h.id != 0) {
          added.push_back(h.id);
          queue_.push_back(Item{h.id, std::nullopt});
        } else {
          queue_.push_back(Item{h.id, std::move(h.message)});
        }
        s_->handed.pop_front();
      }
    }
    // On the disk for good while it waits, so a power cut with the broker away loses nothing;
    // here, off the GUI thread and outside the lock it hands over with.
    if (s_->outbox) {
      for (const std::uint64_t id : added) s_->outbox->Sync(id);
    }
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

  void UpdateWaiting() {
    bool changed;
    {
      std::lock_guard lock(s_->mutex);
      const std::size_t waiting = queue_.size() + s_->handed.size();
      changed = waiting != s_->waiting;
      s_->waiting = waiting;
    }
    if (changed) s_->Changed();
  }

  void Note(const std::string& note) {
    {
      std::lock_guard lock(s_->mutex);
      s_->outboxNote = note;
    }
    s_->Changed();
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
    const std::string statusTopic = Prefix() + "status";
    mosquitto_will_set(mosq_, statusTopic.c_str(), 7, "offline", 1, true);
    if (!set.user.empty() || s_->password) {
      mosquitto_username_pw_set(mosq_, set.user.empty() ? nullptr : set.user.c_str(),
                                s_->password ? s_->password->c_str() : nullptr);
    }
    if (s_->address->tls) {
      const int rc =
          set.caFile.empty()
              ? mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
              : mosquitto_tls_set(mosq_, set.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        Destroy();
        SetLink(Shared::Link::Away, std::string("TLS: ") + mosquitto_strerror(rc));
        return false;
      }
    }
    connected_ = false;
    connectStart_ = Clock::now();
    const int rc = mosquitto_connect(mosq_, s_->address->host.c_str(), s_->address->port,
                                     static_cast<int>(s_->options.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
      const std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                   : std::string(mosquitto_strerror(rc));
      Destroy();
      SetLink(Shared::Link::Away, "cannot connect: " + why);
      return false;
    }
    // The answer (CONNACK) comes through Service.
    connectStart_ = Clock::now();
    return true;
  }

  void Destroy() {
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
    lost_ = false;
    // Whatever the broker had not acknowledged goes again on the next connection.
    for (Item& item : queue_) item.sent = false;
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
      fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
      n = 2;
    }
    const int count = poll(fds, n, static_cast<int>(timeout.count()));
    if (count > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t r = read(s_->wakeFd, &value, sizeof value);
    }
    readable_ = n == 2 && count > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP));
    writable_ = n == 2 && count > 0 && (fds[1].revents & POLLOUT);
  }

  // Reads, writes and keeps the connection alive; false when it was lost.
  bool Service() {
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
    const std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                 : std::string(mosquitto_strerror(rc));
    Drop(connected_ ? "the connection was lost: " + why : "no answer: " + why);
    return false;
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
    std::size_t inFlight = byMid_.size();
    for (std::size_t i = 0; i < queue_.size() && inFlight < kInFlight && mosq_;) {
      Item& item = queue_[i];
      if (item.sent) {
        ++i;
        continue;
      }
      if (!item.message) {
        std::string error;
        item.message = s_->outbox->Read(item.id, error);
        if (!item.message) {
          Note(error);
          queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
          UpdateWaiting();
          continue;
        }
      }
      int mid = 0;
      const OutboxMessage& m = *item.message;
      const int rc =
          mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                            m.payload.data(), 1, true);
      if (rc != MOSQ_ERR_SUCCESS) {
        Drop(std::string("publishing failed: ") + mosquitto_strerror(rc));
        return;
      }
      item.sent = true;
      item.mid = mid;
      byMid_[mid] = item.id;
      ++inFlight;
      ++i;
    }
  }

  void Acknowledged(int mid) {
    const auto it = byMid_.find(mid);
    if (it == byMid_.end()) return;  // the state's messages are not followed
    byMid_.erase(it);
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      if (q->sent && q->mid == mid) {
        if (q->id != 0 && s_->outbox) s_->outbox->Remove(q->id);
        queue_.erase(q);
        break;
      }
    }
    UpdateWaiting();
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

 private:
  std::shared_ptr<Shared> s_;
  std::string refused_;  // the broker's answer refused the connection
  bool lost_ = false;    // the library saw the connection end
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  bool readable_ = false;
  bool writable_ = false;
  Clock::time_point connectStart_;
  std::deque<Item> queue_;
  std::unordered_map<int, std::uint64_t> byMid_;
  std::optional<std::string> stateSent_;
  int goodbyeMid_ = -1;
};

MqttPublisher::MqttPublisher(MqttPublisherOptions options)
    : session_(options.session), separators_(options.separators) {
  InitLibrary();
  shared_ = std::make_shared<Shared>();
  Shared& s = *shared_;
  s.options = std::move(options);
  const BrokerSettings& set = s.options.settings;
  prefix_ = "zelvora/" + set.course + "/";
  std::string error;
  s.address = ParseBrokerUrl(set.url, error);
  if (s.address && !ValidCourseName(set.course, error)) s.address.reset();
  if (s.address && !set.passwordFile.empty()) {
    s.password = ReadPasswordFile(set.passwordFile, error);
    if (!s.password) s.address.reset();
  }
  if (!s.address) {
    s.settingsError = error;
    return;
  }
  try {
    s.outbox = std::make_unique<Outbox>(
        s.options.outboxDirectory.empty() ? Outbox::DefaultDirectory() : s.options.outboxDirectory);
    s.waiting = s.outbox->Waiting().size();
  } catch (const std::exception& e) {
    s.outboxNote = std::string(e.what()) + "; results wait in memory only";
  }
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
  // A connection attempt to a host that does not answer may hold the thread a while: the
  // outbox keeps everything, so the program does not wait for it past a moment.
  std::unique_lock lock(s.mutex);
  s.finishedChanged.wait_for(lock, kGoodbye * 2, [&] { return s.finished; });
}

void MqttPublisher::Queue(std::string topic, std::string payload) {
  Shared& s = *shared_;
  if (!s.address) return;
  Shared::Handed h{0, OutboxMessage{std::move(topic), std::move(payload)}};
  std::string note;
  if (s.outbox) {
    try {
      h.id = s.outbox->Add(h.message);
    } catch (const std::exception& e) {
      note = std::string(e.what()) + "; results wait in memory only";
    }
  }
  {
    std::lock_guard lock(s.mutex);
    s.handed.push_back(std::move(h));
    ++s.waiting;
    if (!note.empty()) s.outboxNote = note;
  }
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
  Queue(prefix_ + "run/" + session_ + "/" + std::to_string(ShownNumber(m)), json);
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

std::string MqttPublisher::StatusText() const {
  const Shared& s = *shared_;
  if (!s.settingsError.empty()) return "Broker: nothing is published. " + s.settingsError + ".";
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
  text += ", " + std::to_string(s.waiting) + " message" + (s.waiting == 1 ? "" : "s") + " waiting";
  if (!s.outboxNote.empty()) text += ". " + s.outboxNote;
  return text;
}

std::string MqttPublisher::ShortText() const {
  const Shared& s = *shared_;
  if (!s.settingsError.empty()) return "MQTT: off";
  std::lock_guard lock(s.mutex);
  switch (s.link) {
    case Shared::Link::Online:
      return s.waiting == 0 ? "MQTT: online" : "MQTT: sending " + std::to_string(s.waiting);
    case Shared::Link::Away:
      return "MQTT: away, " + std::to_string(s.waiting) + " waiting";
    case Shared::Link::Connecting:
      break;
  }
  return "MQTT: connecting";
}

void MqttPublisher::SetChangeSink(std::function<void()> sink) {
  std::lock_guard lock(shared_->mutex);
  shared_->changeSink = std::move(sink);
}

std::size_t MqttPublisher::Waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting;
}

bool MqttPublisher::Connected() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->link == Shared::Link::Online;
}

std::string MqttPublisher::SettingsError() const {
  return shared_->settingsError;
}

}  // namespace zelvora
