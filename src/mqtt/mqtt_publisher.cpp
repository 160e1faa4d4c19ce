#include "mqtt_publisher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "broker_link.h"
#include "datetime.h"
#include "mosquitto_transport.h"
#include "outbox.h"
#include "outbox_queue.h"
#include "run_export.h"
#include "standings.h"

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

// The UTF-8 character at `i`: its length in bytes (0 when it is not UTF-8) and whether it may
// stand in a topic level.
struct TopicChar {
  std::size_t length = 0;
  bool allowed = false;
};
TopicChar ReadTopicChar(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    n = 1;
    c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    c = lead & 0x07;
  } else {
    return {};
  }
  if (i + n > s.size()) return {};
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  // Control characters and non-characters, which brokers refuse in a topic, and the topic's
  // own separators and wildcards.
  const bool refused = c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) ||
                       (c & 0xFFFE) == 0xFFFE || c == '+' || c == '#' || c == '/';
  return {n, !refused};
}

// The class's payload, smaller when every table of it would not fit in one message.
std::optional<std::string> StandingsPayload(const Standings& s, const std::string& group) {
  std::string json = StandingsJson(s, group);
  if (json.size() <= Outbox::kMaxPayloadBytes) return json;
  for (const bool withDisciplines : {true, false}) {
    Standings part;
    part.groups = s.groups;
    for (const StandingTable& t : s.tables) {
      if (t.group != group) continue;
      if (t.kind == StandingKind::Overall ||
          (withDisciplines && t.kind == StandingKind::Discipline)) {
        part.tables.push_back(t);
      }
    }
    json = StandingsJson(part, group);
    if (json.size() <= Outbox::kMaxPayloadBytes) return json;
  }
  return std::nullopt;
}

}  // namespace

std::string StandingsTopicLevel(const std::string& group) {
  if (group.empty()) return "all";
  constexpr std::size_t kLongest = 200;
  std::string out;
  for (std::size_t i = 0; i < group.size() && out.size() < kLongest;) {
    const TopicChar c = ReadTopicChar(group, i);
    if (c.length == 0) {
      out += '_';  // one for each byte that is not UTF-8
      ++i;
    } else if (!c.allowed || out.size() + c.length > kLongest) {
      out += '_';
      i += c.length;
    } else {
      out.append(group, i, c.length);
      i += c.length;
    }
  }
  return out;
}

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
  // Standings told and not yet turned into messages; the thread makes them, off the window's.
  std::optional<std::shared_ptr<const Standings>> standings;
  std::string standingsPrefix;  // "zelvora/<course>/standings/"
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

  std::optional<std::shared_ptr<const Standings>> TakeStandings() {
    std::lock_guard lock(mutex);
    std::optional<std::shared_ptr<const Standings>> taken = std::move(standings);
    standings.reset();
    return taken;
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
    std::map<std::string, std::string> sent;  // standings topic -> its payload as last queued
    for (;;) {
      // Before the stop is seen: the clearing at an event's close is filed even then.
      if (auto standings = s.TakeStandings()) QueueStandings(s, standings->get(), sent);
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

 private:
  // One message per class whose payload changed, and an empty one for each class gone.
  static void QueueStandings(Shared& s, const Standings* standings,
                             std::map<std::string, std::string>& sent) {
    std::map<std::string, std::string> now;
    if (standings) {
      for (const std::string& group : standings->groups) {
        std::optional<std::string> payload = StandingsPayload(*standings, group);
        if (!payload) continue;
        now.emplace(s.standingsPrefix + StandingsTopicLevel(group), std::move(*payload));
      }
    }
    bool queued = false;
    for (const auto& [topic, payload] : sent) {
      if (now.count(topic) == 0) {
        s.queue->AddLatest(OutboxMessage{topic, {}});
        queued = true;
      }
    }
    for (const auto& [topic, payload] : now) {
      const auto before = sent.find(topic);
      if (before != sent.end() && before->second == payload) continue;
      s.queue->AddLatest(OutboxMessage{topic, payload});
      queued = true;
    }
    sent = std::move(now);
    if (queued) s.Changed();
  }
};

MqttPublisher::MqttPublisher(MqttPublisherOptions options) : separators_(options.separators) {
  shared_ = std::make_shared<Shared>();
  Shared& s = *shared_;
  s.options = std::move(options);
  const BrokerSettings& set = s.options.settings;
  prefix_ = "zelvora/" + set.course + "/";
  runPrefix_ = prefix_ + "run/" + s.options.session + "/";
  s.standingsPrefix = prefix_ + "standings/";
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

void MqttPublisher::ClipReady(const TMeasurement& m) {
  // Cut after the run was sent: the topic takes the run again, now naming its clip.
  Republish(m);
}

void MqttPublisher::StandingsChanged(const std::shared_ptr<const Standings>& standings) {
  Shared& s = *shared_;
  if (!s.link) return;
  {
    std::lock_guard lock(s.mutex);
    s.standings = standings;  // an older one not yet taken is never sent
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
