/*
 * Keeps a bounded, numbered history of events and answers a reconnecting client's id with the
 * events that followed it. Add numbers events from a rising counter and drops only from the front,
 * so the kept events are always consecutive; Since relies on that, checking only the front event
 * to be sure nothing after the client's number was dropped.
 */
#include "event_backlog.h"

#include <charconv>

namespace zelvora {

EventBacklog::EventBacklog(std::size_t capacity, std::string instance)
    : capacity_(capacity == 0 ? 1 : capacity), instance_(std::move(instance)) {}

std::uint64_t EventBacklog::Add(std::string data) {
  events_.push_back({++last_, std::move(data)});
  while (events_.size() > capacity_) events_.pop_front();
  return last_;
}

std::string EventBacklog::IdOf(std::uint64_t seq) const {
  return instance_ + "." + std::to_string(seq);
}

std::optional<std::vector<const EventBacklog::Event*>> EventBacklog::Since(
    std::string_view lastId) const {
  // The last dot splits the id, so an instance holding dots still matches: "a.b.7" gives instance
  // "a.b" and number 7.
  const std::size_t dot = lastId.rfind('.');
  if (dot == std::string_view::npos || lastId.substr(0, dot) != instance_) return std::nullopt;
  const std::string_view digits = lastId.substr(dot + 1);
  std::uint64_t seen = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seen);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  if (seen > last_) return std::nullopt;
  std::vector<const Event*> missed;
  if (seen == last_) return missed;
  // Every event after `seen` must still be kept, or the client would miss some silently.
  if (events_.empty() || events_.front().seq > seen + 1) return std::nullopt;
  for (const Event& e : events_) {
    if (e.seq > seen) missed.push_back(&e);
  }
  return missed;
}

}  // namespace zelvora
