#include "standings_turns.h"

namespace zelvora {

void StandingsTurns::ResultArrived(std::int64_t now) {
  result_ = true;
  shown_ = Shown::Result;
  since_ = now;
}

void StandingsTurns::StandingsChanged(bool any, std::int64_t now) {
  const bool had = standings_;
  standings_ = any;
  if (!any) {
    shown_ = Shown::Result;
  } else if (!had) {
    // The result shown so far keeps the rest of its turn; without a result, the standings are
    // all there is to show.
    if (!result_) since_ = now;
  }
  Tick(now);
}

void StandingsTurns::Tick(std::int64_t now) {
  if (!Alternating()) return;
  // After a long pause (a suspended machine) one turn is taken, not one per period missed.
  if (now - since_ >= periodMs_) {
    shown_ = shown_ == Shown::Result ? Shown::Standings : Shown::Result;
    since_ = now;
  }
}

StandingsTurns::Shown StandingsTurns::Current() const {
  if (periodMs_ <= 0 || !standings_) return Shown::Result;
  if (!result_) return Shown::Standings;
  return shown_;
}

std::int64_t StandingsTurns::NextTurnAt() const {
  return Alternating() ? since_ + periodMs_ : -1;
}

}  // namespace zelvora
