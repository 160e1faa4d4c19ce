/*
 * Runs the broker link as a state machine driven by Tick and the transport's events. Tick starts
 * an attempt once the backoff has passed, gives up an attempt unanswered within the timeout, and
 * on a live connection sends the course state and then queued messages, up to kInFlight at a time.
 * Connected resets the backoff and publishes "online"; Failed, a timeout or a failed publish go
 * through Drop and Forget, which close the transport, clear what was in flight and have the queue
 * send it again. Acknowledged hands the queue's ticket back as taken. State and last error sit
 * behind the mutex so the status texts can be read from any thread.
 */
#include "broker_link.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zelvora {

namespace {

// Whole seconds print as an integer, others with one decimal: 5000 ms gives "5 s", 2500 ms gives
// "2.5 s".
std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  if (ms.count() % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms.count() / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000);
  }
  return text;
}

}  // namespace

std::string HostPort(const BrokerAddress& address) {
  // Any colon marks an IPv6 literal, which gets brackets so the port stays apart: "::1" with port
  // 1883 gives "[::1]:1883".
  const std::string host =
      address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
  return host + ":" + std::to_string(address.port);
}

BrokerLink::BrokerLink(BrokerLinkOptions options, OutboxQueue& queue, BrokerTransport& transport,
                       std::function<void()> changed)
    : options_(std::move(options)),
      queue_(queue),
      transport_(transport),
      changed_(std::move(changed)),
      retry_(options_.retryFirst) {}

void BrokerLink::SetCourseState(std::string state) {
  courseState_ = std::move(state);
}

void BrokerLink::Tick(TimePoint now) {
  // An attempt begun here has attemptStart_ equal to now, so the timeout check below cannot drop
  // it in the same Tick.
  if (!open_ && now >= nextAttempt_) Attempt(now);
  if (open_ && !connected_ && now - attemptStart_ > options_.answerTimeout) {
    Drop(NoAnswer());
    Backoff(now);
  }
  if (connected_) {
    SendState();
    SendQueued(now);
  }
}

void BrokerLink::Attempt(TimePoint now) {
  const std::string why = transport_.Open();
  if (!why.empty()) {
    SetState(State::Away, why);  // nothing was left open
    Backoff(now);
    return;
  }
  open_ = true;
  connected_ = false;
  attemptStart_ = now;
}

void BrokerLink::Backoff(TimePoint now) {
  // With the default 100 ms first and 2000 ms longest, successive failures wait 100, 200, 400,
  // 800, 1600, then 2000 ms each time.
  nextAttempt_ = now + retry_;
  retry_ = std::min(retry_ * 2, options_.retryLongest);
}

void BrokerLink::Connected() {
  // An event arriving after the attempt was dropped or closed is ignored.
  if (!open_) return;
  connected_ = true;
  retry_ = options_.retryFirst;
  std::string error;
  // Not followed: the will says "offline" should the connection go.
  transport_.Publish(Topic("status"), "online", error);
  SetState(State::Online, {});
}

void BrokerLink::Failed(TimePoint now, const std::string& why) {
  if (!open_) return;
  Drop(why);
  Backoff(now);
}

void BrokerLink::Drop(const std::string& why) {
  transport_.Close(false);
  Forget();
  SetState(State::Away, why);
}

void BrokerLink::Forget() {
  open_ = false;
  connected_ = false;
  // Whatever the broker had not acknowledged goes again, in order, on the next connection.
  queue_.SendAgain();
  inFlight_.clear();
  stateSent_.reset();
  goodbye_.reset();
}

std::string BrokerLink::NoAnswer() const {
  const std::string within = " within " + Seconds(options_.answerTimeout);
  if (transport_.Reached()) return "the broker took the connection but did not answer" + within;
  return "no answer from " + HostPort(options_.address) + within;
}

void BrokerLink::SendState() {
  // Nothing goes before the first SetCourseState, and a state equal to the one sent on this
  // connection is not sent again; Forget clears stateSent_, so each new connection sends it once.
  if (!courseState_ || courseState_ == stateSent_) return;
  std::string error;
  // Not followed either: a later state replaces it, and a new connection sends it again.
  if (transport_.Publish(Topic("state"), *courseState_, error)) stateSent_ = courseState_;
}

void BrokerLink::SendQueued(TimePoint now) {
  bool skipped = false;
  while (connected_ && inFlight_.size() < kInFlight) {
    const std::size_t before = queue_.Waiting();
    std::optional<OutboxQueue::Outgoing> next = queue_.NextToSend();
    // Handing one out leaves it waiting: fewer means a damaged or vanished one was dropped.
    skipped = skipped || queue_.Waiting() < before;
    if (!next) break;
    std::string error;
    const std::optional<int> mid =
        transport_.Publish(next->message.topic, next->message.payload, error);
    if (!mid) {
      Drop("publishing failed: " + error);
      Backoff(now);
      break;
    }
    // The transport's message id maps to the queue's ticket, so Acknowledged can tell the queue
    // which message was taken.
    inFlight_[*mid] = next->ticket;
  }
  // changed_ is called once after the loop, however many were dropped.
  if (skipped && changed_) changed_();
}

void BrokerLink::Acknowledged(int mid) {
  // Clearing goodbye_ ends Closing early: the broker took "offline".
  if (goodbye_ == mid) goodbye_.reset();
  const auto it = inFlight_.find(mid);
  if (it == inFlight_.end()) return;  // "online", the state, "offline": not in the queue
  queue_.Taken(it->second);
  inFlight_.erase(it);
  if (changed_) changed_();
}

std::chrono::milliseconds BrokerLink::NextTick(TimePoint now) const {
  // An open link wakes every kServiceEvery; a closed one sleeps until the next attempt is due,
  // zero when that is already past.
  auto timeout = open_ ? kServiceEvery
                       : std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::max(nextAttempt_ - now, Clock::duration::zero()));
  // Filing is tried again while messages wait in memory.
  if (queue_.InMemory() > 0) timeout = std::min(timeout, options_.retryLongest / 2);
  return timeout;
}

void BrokerLink::BeginClose(TimePoint now) {
  goodbye_.reset();
  // Without a connection there is no one to say "offline" to, so the close ends at once.
  if (!connected_) {
    EndClose();
    return;
  }
  std::string error;
  // A failed publish leaves goodbye_ empty, and Closing is then false straight away.
  goodbye_ = transport_.Publish(Topic("status"), "offline", error);
  goodbyeBy_ = now + kGoodbye;
}

bool BrokerLink::Closing(TimePoint now) const {
  return connected_ && goodbye_ && now < goodbyeBy_;
}

void BrokerLink::EndClose() {
  // Polite only when the broker accepted the connection; an attempt still pending is simply cut.
  if (open_) transport_.Close(connected_);
  Forget();
}

BrokerLink::State BrokerLink::CurrentState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void BrokerLink::SetState(State state, const std::string& error) {
  {
    std::lock_guard lock(mutex_);
    // The same state again is no change unless it brings a new error; an empty error keeps the
    // last one, so Away still shows why.
    if (state_ == state && (error.empty() || lastError_ == error)) return;
    state_ = state;
    if (!error.empty()) lastError_ = error;
  }
  if (changed_) changed_();
}

std::string BrokerLink::StatusText() const {
  // The queue is read before the lock, so the mutex covers only state_ and lastError_.
  const std::size_t waiting = queue_.Waiting();
  const std::size_t inMemory = queue_.InMemory();
  const std::string store = queue_.StoreError();
  const std::string notes = queue_.Notes();
  std::string text = "Broker " + options_.url + ", course " + options_.course + ": ";
  {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::Connecting:
        text += "connecting";
        break;
      case State::Online:
        text += "online";
        break;
      case State::Away:
        text += "away (" + lastError_ + ")";
        break;
    }
  }
  text += ", " + std::to_string(waiting) + " message" + (waiting == 1 ? "" : "s") + " waiting";
  if (inMemory > 0) text += ", " + std::to_string(inMemory) + " of them in memory only";
  if (!store.empty()) text += ". " + store;
  if (!notes.empty()) text += ". " + notes;
  return text;
}

std::string BrokerLink::ShortText() const {
  const std::size_t waiting = queue_.Waiting();
  // A store that fails is the first thing to see.
  const std::string kept = queue_.StoreError().empty() ? "" : ", not on disk";
  switch (CurrentState()) {
    case State::Online:
      return waiting == 0 ? "MQTT: online" + kept
                          : "MQTT: sending " + std::to_string(waiting) + kept;
    case State::Away:
      return "MQTT: away, " + std::to_string(waiting) + " waiting" + kept;
    case State::Connecting:
      break;
  }
  // Connecting breaks out of the switch to reach this line.
  return "MQTT: connecting" + kept;
}

}  // namespace zelvora
