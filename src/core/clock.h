// The clocks: the monotonic one that times runs (the port stamps gate edges with it and the
// course measures between them), and the wall clock that dates them.
#pragma once

#include <cstdint>

#include "datetime.h"

namespace zelvora {

/// @brief The monotonic clock shared by the gate port and the course.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Nanoseconds on CLOCK_MONOTONIC (or a fake in tests).
  virtual std::int64_t NowNs() const = 0;
  // The finest and coarsest timer period in milliseconds; false when unknown.
  virtual bool PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const = 0;
};

/// @brief The local date and time a run is recorded at.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual TDateTime Now() const = 0;
};

class SystemClock final : public MonotonicClock, public WallClock {
 public:
  std::int64_t NowNs() const override;
  bool PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const override;
  TDateTime Now() const override { return NowDateTime(); }
  // The one instance for parts built without a clock of their own.
  static const SystemClock& Shared();
};

}  // namespace zelvora
