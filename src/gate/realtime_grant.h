// Real-time scheduling granted from outside the process, for a watcher thread that may not ask
// for SCHED_FIFO itself (a desktop user without the rights): RealtimeKit on the system bus.
#pragma once

#include <cstdint>
#include <string>

namespace zelvora {

class RealtimeGrant {
 public:
  virtual ~RealtimeGrant() = default;
  // Makes thread `tid` of this process SCHED_FIFO at `priority`; "" when granted, else why not.
  // Called on the thread itself; may block for a bus round trip.
  virtual std::string MakeThreadRealtime(std::int64_t tid, int priority) = 0;
};

}  // namespace zelvora
