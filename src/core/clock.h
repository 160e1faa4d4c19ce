// The monotonic clock that times runs.
#pragma once

#include <cstdint>

namespace zelvora {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Nanoseconds on CLOCK_MONOTONIC (or a fake in tests).
  virtual std::int64_t NowNs() const = 0;
  // The finest and coarsest timer period in milliseconds; false when unknown.
  virtual bool PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const = 0;
};

class SystemClock final : public MonotonicClock {
 public:
  std::int64_t NowNs() const override;
  bool PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const override;
};

}  // namespace zelvora
