#include "clock.h"

#include <time.h>

#include <climits>

namespace zelvora {

std::int64_t SystemClock::NowNs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

const SystemClock& SystemClock::Shared() {
  static const SystemClock clock;
  return clock;
}

bool SystemClock::PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const {
  timespec res{};
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
  const std::int64_t resNs = static_cast<std::int64_t>(res.tv_sec) * 1'000'000'000 + res.tv_nsec;
  // The finest period a timer can be asked for is one millisecond, or the clock's own
  // resolution when that is coarser; the coarsest is the longest interval a timer accepts.
  minMs = static_cast<std::uint32_t>(resNs <= 1'000'000 ? 1 : (resNs + 999'999) / 1'000'000);
  maxMs = static_cast<std::uint32_t>(INT_MAX);
  return true;
}

}  // namespace zelvora
