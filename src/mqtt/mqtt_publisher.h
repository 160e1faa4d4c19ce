// Results to an MQTT broker. The window's thread only files each message in the outbox and
// wakes the publisher's own thread, which owns the broker connection: whatever the network
// does, the caller never waits for it.
//
// Topics, under zelvora/<course>/:
//   run/<session>/<number>  each run's JSON, QoS 1, retained; republished after a penalty, a
//                           remark or once its replay clip is written ("clip": the file's
//                           name), so the topic always holds the run as it stands
//   last                    the latest run, its JSON with the unit the course shows ("unit")
//   state                   the course's state ("ARMED", ...), retained
//   next                    who is next and on deck in an event's round, retained:
//                           {"next":"12 Anna Berg","onDeck":"7 Bert Ek"}, "" for nobody
//   standings/<class>       an event's standings of one class (StandingsJson of the class),
//                           retained; sent only when they changed, and emptied (which clears
//                           the retained message) when the class is gone or the event closed.
//                           A class whose tables exceed what a message may hold sends its
//                           overall and discipline tables only (or the overall one alone).
//   status                  "online", and "offline" as the last will
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "broker_settings.h"
#include "course_roles.h"
#include "datetime.h"
#include "link_status.h"

namespace zelvora {

struct MqttPublisherOptions {
  BrokerSettings settings;
  std::string outboxDirectory;  // empty: Outbox::DefaultDirectory()
  // Journals of sessions that did not end, to send again the runs the outbox lacks; "" for none.
  std::string journalDirectory;
  std::string session;  // the session's topic level: BrokerSessionId()
  LocaleSeparators separators;
  // An attempt to reach the broker that gets no answer (its packets dropped on the way, or the
  // connection taken and never answered) is given up after this.
  std::chrono::milliseconds answerTimeout{5000};
  std::chrono::seconds keepAlive{10};
  // Between attempts to reach the broker: doubled after each failure up to the longest.
  std::chrono::milliseconds retryFirst{100};
  std::chrono::milliseconds retryLongest{2000};
};

// The session's level in the run topics: its start in UTC to the millisecond,
// "20261216T131730.123Z". It sorts in time order, and a restart never reuses one, so the runs
// of an earlier start (numbered from 1 as well) are never overwritten.
std::string BrokerSessionId(std::chrono::system_clock::time_point start);

// A class's level in the standings topics: its name with what a topic level cannot hold
// ("+", "#", "/", control characters, bytes that are not UTF-8) made "_", at most 200 bytes;
// "all" for the class without a name.
std::string StandingsTopicLevel(const std::string& group);

// The "last" topic's payload: the run's JSON with the unit the course shows it in ("kmh",
// "mph" or "sec") as one more member, so that a screen elsewhere shows what the window shows.
std::string LastRunJson(const std::string& runJson, const std::string& unit);

class MqttPublisher final : public ResultSink, public LinkStatus {
 public:
  // Never throws: a setting that cannot work (URL, course, password file, certificate authority
  // file) is told by SettingsError(), and nothing is sent; an outbox that cannot be written, by
  // StoreError(). Before it returns, the runs the outbox lacks are queued again from the
  // journals of sessions that did not end.
  explicit MqttPublisher(MqttPublisherOptions options);
  // Says "offline" to a connected broker (waiting a moment at most) and never waits for an
  // attempt to connect; what the broker has not yet taken stays in the outbox for the next
  // start, and what waited in memory only is in the journal (the session noted it there).
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void Publish(const TMeasurement& m, const std::string& text) override;
  void PenaltyChanged(const TMeasurement& m) override;
  void RunCorrected(const TMeasurement& m, const std::string& text) override;
  void RemarkChanged(const TMeasurement& m) override;
  void StateChanged(TMeasureState state) override;
  void NextUpChanged(const NextUp& n) override;
  void StandingsChanged(const std::shared_ptr<const Standings>& s) override;
  void ClipReady(const TMeasurement& m) override;
  std::string StoreError() const override;
  std::string RunLogNote() const override;

  std::string StatusText() const override;
  std::string ShortText() const override;
  void SetChangeSink(std::function<void()> sink) override;

  // Messages not yet taken by the broker.
  std::size_t Waiting() const;
  bool Connected() const;
  // The settings problem that keeps it from publishing, or "".
  std::string SettingsError() const;

 private:
  struct Shared;
  class Worker;
  void Republish(const TMeasurement& m);
  void Queue(std::string topic, std::string payload);

  std::string prefix_;     // "zelvora/<course>/"
  std::string runPrefix_;  // "zelvora/<course>/run/<session>/"

  LocaleSeparators separators_;
  int lastNumber_ = -1;
  std::string lastUnit_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelvora
