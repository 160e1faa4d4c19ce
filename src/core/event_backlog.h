// The live results' numbered events, and who may resume where. A client that reconnects names
// the last event it saw; it gets what followed, or the whole state again when that is no longer
// kept (too far behind, or from an earlier start of the program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora {

class EventBacklog {
 public:
  struct Event {
    std::uint64_t seq = 0;
    std::string data;
  };

  // `instance` tells this start of the program from earlier ones: sequence numbers begin at 1
  // again with each start, so a number alone would resume from the wrong events.
  EventBacklog(std::size_t capacity, std::string instance);

  // Numbers and keeps `data`, dropping the oldest event beyond the capacity. Returns the number.
  std::uint64_t Add(std::string data);

  std::uint64_t LastSeq() const { return last_; }
  // The id a client sees: "<instance>.<seq>".
  std::string IdOf(std::uint64_t seq) const;

  // The events after the one named by `lastId`, oldest first, or nullopt when the client must
  // start from the whole state: no id, an id of another start, a malformed one, one ahead of
  // this start, or one older than what is kept.
  std::optional<std::vector<const Event*>> Since(std::string_view lastId) const;

 private:
  std::size_t capacity_;
  std::string instance_;
  std::uint64_t last_ = 0;
  std::deque<Event> events_;
};

}  // namespace zelvora
