// Real-time scheduling from RealtimeKit on the system bus, as desktop audio gets it where a
// user may not ask for SCHED_FIFO.
#pragma once

#include <string>

#include "realtime_grant.h"

namespace zelvora {

class RtkitGrant final : public RealtimeGrant {
 public:
  // busAddress: a D-Bus address for tests; empty for the system bus.
  explicit RtkitGrant(std::string busAddress = {}) : address_(std::move(busAddress)) {}
  std::string MakeThreadRealtime(std::int64_t tid, int priority) override;

 private:
  std::string address_;
};

}  // namespace zelvora
