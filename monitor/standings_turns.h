// Which of the two the audience screen shows, the last result or the standings, and when it
// turns to the other. No Qt and no clock of its own: the time is given, so every rule is
// testable on a made-up clock.
#pragma once

#include <cstdint>

namespace zelvora {

class StandingsTurns {
 public:
  enum class Shown { Result, Standings };

  // Each is shown for `periodMs`; 0 or less: the standings never are.
  explicit StandingsTurns(std::int64_t periodMs) : periodMs_(periodMs) {}
  // A new period, from the next turn on.
  void SetPeriod(std::int64_t periodMs) { periodMs_ = periodMs; }

  // A new result is shown at once, for a whole turn.
  void ResultArrived(std::int64_t now);
  // Standings came, changed (`any`) or went (!`any`: the result is back at once). A change
  // keeps the turn as it was, so a result's turn is not cut short by the standings it moved.
  void StandingsChanged(bool any, std::int64_t now);
  // The time passed: the other one is shown when the turn has lasted its period.
  void Tick(std::int64_t now);

  Shown Current() const;
  // When the current turn ends; -1 while nothing alternates (no standings, no result yet,
  // or no period).
  std::int64_t NextTurnAt() const;

 private:
  bool Alternating() const { return periodMs_ > 0 && standings_ && result_; }

  std::int64_t periodMs_;
  bool standings_ = false;
  bool result_ = false;
  Shown shown_ = Shown::Result;
  std::int64_t since_ = 0;
};

}  // namespace zelvora
