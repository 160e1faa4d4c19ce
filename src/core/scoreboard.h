// The scoreboard: its order (fastest first by speed, or shortest first by time), which unit
// ranks by what, and the rows it shows. The window's board, the live results page and the
// results sheet all take these from here, so the three never disagree.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "course.h"
#include "datetime.h"
#include "measurement.h"

namespace zelvora {

// The board shows the best ten; runs ranked below tenth are never shown.
inline constexpr std::size_t kBoardRows = 10;
// For a board with every run on it (the results sheet).
inline constexpr std::size_t kEveryRun = std::numeric_limits<std::size_t>::max();

// Speed mode: the board ranks by speed with km/h or Mph, by time otherwise. The unit alone
// decides: Duo ranks by time because "Duo" selects "Time (sec.)", and a unit set to km/h by
// hand ranks Duo runs (all 0 km/h) by speed like any others.
bool SpeedMode(Unit unit);

// Negative: a ranks before b; positive: after; 0: equal. Speed mode compares km/h (also
// when Mph is the unit), seconds mode the time with penalty.
int ScoreCompare(const TMeasurement* a, const TMeasurement* b, bool speedMode);

// Sorts in place with the board's own quicksort: the order of equal runs is part of what
// the audience sees, and std::sort would place ties differently.
void SortScoreList(std::vector<const TMeasurement*>& list, bool speedMode);

// One row of the board as it is shown: all three values whatever the unit.
struct BoardRow {
  int rank = 0;                       // 1 for the best
  const TMeasurement* run = nullptr;  // one of the runs given
  std::string name;                   // UTF-8, decoded for the screen (ToDisplayUtf8)
  std::string kmh;
  std::string mph;
  std::string seconds;
};

// The board's rows, best first, from the runs in recording order (oldest first: the order of
// ties depends on it): at most `rows` of them. Void and test runs are left out.
std::vector<BoardRow> BoardRows(std::vector<const TMeasurement*> runs, Unit unit,
                                const LocaleSeparators& seps, std::size_t rows = kBoardRows);

}  // namespace zelvora
