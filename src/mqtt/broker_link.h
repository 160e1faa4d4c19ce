// The link to the broker as a state machine, with no broker library and no thread of its own:
// when to try to reach the broker (with a backoff between failed attempts, each given up after
// the answer timeout), what goes next from the outbox queue, which messages are in flight and
// what an acknowledgement removes, how the close says "offline", and what the status texts say.
// The publisher's thread feeds it the connection's events and the time; it acts through a
// BrokerTransport, the one place that knows the library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "broker_settings.h"
#include "outbox_queue.h"

namespace zelvora {

// "host:port", an IPv6 address in brackets.
std::string HostPort(const BrokerAddress& address);

// The connection to the broker as the link drives it. Every call comes from the link's thread.
class BrokerTransport {
 public:
  virtual ~BrokerTransport() = default;
  // Begins an attempt without waiting for it: "" while it is under way (its outcome comes
  // back as the link's Connected or Failed), else why it could not begin.
  virtual std::string Open() = 0;
  // The broker's host took the attempt's connection: a silence after that is the broker's.
  virtual bool Reached() const = 0;
  // Hands a message (QoS 1, retained) to the connection: the id its acknowledgement carries,
  // or nullopt with the reason in `error`.
  virtual std::optional<int> Publish(const std::string& topic, const std::string& payload,
                                     std::string& error) = 0;
  // Ends the attempt or the connection at once; `politely` tells the broker first, so that it
  // does not send the last will.
  virtual void Close(bool politely) = 0;
};

struct BrokerLinkOptions {
  BrokerAddress address;
  std::string url;     // as the settings name it, for the status text
  std::string course;  // the topics' course level
  // An attempt that gets no answer is given up after this.
  std::chrono::milliseconds answerTimeout{5000};
  // Between attempts: doubled after each failure up to the longest, the first again once
  // connected.
  std::chrono::milliseconds retryFirst{100};
  std::chrono::milliseconds retryLongest{2000};
};

class BrokerLink {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // Messages published and not yet acknowledged; the rest wait in the queue, on disk.
  static constexpr std::size_t kInFlight = 20;
  // How often an open connection is looked after (keep-alive, the attempt's timeout).
  static constexpr std::chrono::milliseconds kServiceEvery{100};
  // What the close gives a connected broker to take "offline".
  static constexpr std::chrono::milliseconds kGoodbye{500};

  // `changed` is called, on the link's thread, after the status texts changed. The queue and
  // the transport outlive the link.
  BrokerLink(BrokerLinkOptions options, OutboxQueue& queue, BrokerTransport& transport,
             std::function<void()> changed);
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // The link's thread, from here to EndClose.
  // The course's state as it now is: sent retained, once on each connection and on a change.
  void SetCourseState(std::string state);
  // An attempt when one is due, an unanswered one given up, and what waits sent.
  void Tick(TimePoint now);
  // The broker accepted the connection.
  void Connected();
  // The attempt or the connection ended, for the reason given.
  void Failed(TimePoint now, const std::string& why);
  // The broker has taken the message published under `mid`.
  void Acknowledged(int mid);
  // The longest the thread may wait for an event before the next Tick.
  std::chrono::milliseconds NextTick(TimePoint now) const;

  // The close: "offline" to a connected broker, which then has until kGoodbye to take it;
  // anything else ends at once. What was not taken stays in the queue.
  void BeginClose(TimePoint now);
  // Still waiting for the broker to take "offline".
  bool Closing(TimePoint now) const;
  void EndClose();

  // Any thread.
  enum class State { Connecting, Online, Away };
  State CurrentState() const;
  std::string StatusText() const;
  std::string ShortText() const;

 private:
  void Attempt(TimePoint now);
  void Backoff(TimePoint now);
  void Drop(const std::string& why);
  void Forget();
  void SendState();
  void SendQueued(TimePoint now);
  std::string NoAnswer() const;
  void SetState(State state, const std::string& error);
  std::string Topic(const char* leaf) const { return "zelvora/" + options_.course + "/" + leaf; }

  BrokerLinkOptions options_;
  OutboxQueue& queue_;
  BrokerTransport& transport_;
  std::function<void()> changed_;

  bool open_ = false;       // an attempt or a connection is under way
  bool connected_ = false;  // the broker accepted it
  TimePoint attemptStart_{};
  TimePoint nextAttempt_{};
  std::chrono::milliseconds retry_;
  std::map<int, std::uint64_t> inFlight_;  // message id: the queue's ticket
  std::optional<std::string> courseState_;
  std::optional<std::string> stateSent_;  // on this connection
  std::optional<int> goodbye_;            // "offline" in flight
  TimePoint goodbyeBy_{};

  mutable std::mutex mutex_;  // what other threads read
  State state_ = State::Connecting;
  std::string lastError_;  // why the broker is away
};

}  // namespace zelvora
