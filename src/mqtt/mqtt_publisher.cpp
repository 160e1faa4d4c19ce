#include "mqtt_publisher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "broker_link.h"
#include "datetime.h"
#include "mosquitto_transport.h"
#include "outbox.h"
#include "outbox_queue.h"
#include "run_export.h"

namespace zelvora {

namespace {

using Clock = BrokerLink::Clock;

// The longest the close waits for the thread: it stays under a second.
constexpr std::chrono::milliseconds kCloseLongest{800};
// How often the close looks whether the broker took "offline".
constexpr std::chrono::milliseconds kGoodbyeLook{20};

const char* UnitOfLine(const std::string& text) {
  if (text.ends_with(",KMH")) return "kmh";
  if (text.ends_with(",MPH")) return "mph";
  return "sec";
}

}  // namespace

std::string BrokerSessionId(std::chrono::system_clock::time_point start) {
  return FormatUtcMs(start, true);
}

std::string LastRunJson(const std::string& runJson, const std::string& unit) {
  return runJson.substr(0, runJson.size() - 1) + ",\"unit\":\"" + unit + "\"}";
}

struct MqttPublisher::Shared {
  MqttPublisherOptions options;
  std::string settingsError;  // set once, before the thread starts
  // The three below belong to the publisher's thread once it starts; the link's and the
  // queue's status calls are for any thread.
  std::unique_ptr<OutboxQueue> queue;
  std::unique_ptr<MosquittoTransport> transport;
  std::unique_ptr<BrokerLink> link;
  int wakeFd = -1;

  mutable std::mutex mutex;
  std::optional<std::string> state;
  bool stop = false;
  bool finished = false;
  std::condition_variable finishedChanged;
  std::function<void()> changeSink;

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

  bool Stopping(std::optional<std::string>& courseState) const {
    std::lock_guard lock(mutex);
    courseState = state;
    return stop;
  }
};

// The publisher's thread: the only one that touches the broker connection. The link decides,
// the transport talks to the broker, the queue keeps the messages.
class MqttPublisher::Worker {
 public:
  static void Run(Shared& s) {
    BrokerLink& link = *s.link;
    MosquittoTransport& transport = *s.transport;
    std::optional<std::string> state;
    for (;;) {
      if (s.queue->Maintain()) s.Changed();
      if (s.Stopping(state)) break;
      if (state) link.SetCourseState(*state);
      link.Tick(Clock::now());
      transport.Wait(s.wakeFd, link.NextTick(Clock::now()));
      transport.Service(link);
    }
    link.BeginClose(Clock::now());
    while (link.Closing(Clock::now())) {
      transport.Wait(s.wakeFd, kGoodbyeLook);
      transport.Service(link);
    }
    link.EndClose();
    std::lock_guard lock(s.mutex);
    s.finished = true;
    s.finishedChanged.notify_all();
  }
};

MqttPublisher::MqttPublisher(MqttPublisherOptions options) : separators_(options.separators) {
  shared_ = std::make_shared<Shared>();
  Shared& s = *shared_;
  s.options = std::move(options);
  const BrokerSettings& set = s.options.settings;
  prefix_ = "zelvora/" + set.course + "/";
  runPrefix_ = prefix_ + "run/" + s.options.session + "/";
  std::string error;
  std::optional<BrokerAddress> address = ParseBrokerUrl(set.url, error);
  std::optional<std::string> password;
  if (address && !ValidCourseName(set.course, error)) address.reset();
  if (address && !set.passwordFile.empty()) {
    password = ReadPasswordFile(set.passwordFile, error);
    if (!password) address.reset();
  }
  if (address && address->tls && !CheckCaFile(set.caFile, error)) address.reset();
  if (!address) {
    s.settingsError = error;
    return;
  }
  s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) {
    s.settingsError = "The broker link cannot start: no event descriptor";
    return;
  }
  OutboxQueueOptions queue;
  queue.directory =
      s.options.outboxDirectory.empty() ? Outbox::DefaultDirectory() : s.options.outboxDirectory;
  queue.journalDirectory = s.options.journalDirectory;
  queue.separators = s.options.separators;
  s.queue = std::make_unique<OutboxQueue>(std::move(queue));

  MosquittoTransportOptions transport;
  transport.address = *address;
  transport.user = set.user;
  transport.password = std::move(password);
  transport.caFile = set.caFile;
  transport.keepAlive = s.options.keepAlive;
  transport.willTopic = prefix_ + "status";
  s.transport = std::make_unique<MosquittoTransport>(std::move(transport));

  BrokerLinkOptions link;
  link.address = *address;
  link.url = set.url;
  link.course = set.course;
  link.answerTimeout = s.options.answerTimeout;
  link.retryFirst = s.options.retryFirst;
  link.retryLongest = s.options.retryLongest;
  // Shared owns the link: the pointer outlives every call.
  s.link = std::make_unique<BrokerLink>(std::move(link), *s.queue, *s.transport,
                                        [shared = &s] { shared->Changed(); });
  std::thread([shared = shared_] {
    Worker::Run(*shared);
    close(shared->wakeFd);
  }).detach();
}

MqttPublisher::~MqttPublisher() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.changeSink = {};
    if (!s.link) return;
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
  if (!s.link) return;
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

void MqttPublisher::RunCorrected(const TMeasurement& m, const std::string& text) {
  (void)text;
  Republish(m);
}

void MqttPublisher::RemarkChanged(const TMeasurement& m) {
  Republish(m);
}

void MqttPublisher::StateChanged(TMeasureState state) {
  Shared& s = *shared_;
  if (!s.link) return;
  {
    std::lock_guard lock(s.mutex);
    s.state = StateName(state);
  }
  s.Wake();
}

void MqttPublisher::NextUpChanged(const NextUp& n) {
  Queue(prefix_ + "next", NextUpJson(n));
}

std::string MqttPublisher::StoreError() const {
  const Shared& s = *shared_;
  if (!s.queue) return {};
  std::string error = s.queue->StoreError();
  if (error.empty()) return error;
  return error + ". Results for the broker wait in memory until it can be written";
}

std::string MqttPublisher::RunLogNote() const {
  return shared_->link ? BrokerRunLogNote(runPrefix_) : std::string();
}

std::string MqttPublisher::StatusText() const {
  const Shared& s = *shared_;
  if (!s.link) return "Broker: nothing is published. " + s.settingsError + ".";
  return s.link->StatusText();
}

std::string MqttPublisher::ShortText() const {
  const Shared& s = *shared_;
  return s.link ? s.link->ShortText() : "MQTT: off";
}

void MqttPublisher::SetChangeSink(std::function<void()> sink) {
  std::lock_guard lock(shared_->mutex);
  shared_->changeSink = std::move(sink);
}

std::size_t MqttPublisher::Waiting() const {
  return shared_->queue ? shared_->queue->Waiting() : 0;
}

bool MqttPublisher::Connected() const {
  return shared_->link && shared_->link->CurrentState() == BrokerLink::State::Online;
}

std::string MqttPublisher::SettingsError() const {
  return shared_->settingsError;
}

}  // namespace zelvora
