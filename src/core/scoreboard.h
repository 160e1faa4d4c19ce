// The scoreboard's order: fastest first by speed, or shortest first by time.
#pragma once

#include <vector>

#include "measurement.h"

namespace zelvora {

// Negative: a ranks before b; positive: after; 0: equal. Speed mode compares km/h (also
// when Mph is the unit), seconds mode the time with penalty.
int ScoreCompare(const TMeasurement* a, const TMeasurement* b, bool speedMode);

// Sorts in place with the board's own quicksort: the order of equal runs is part of what
// the audience sees, and std::sort would place ties differently.
void SortScoreList(std::vector<const TMeasurement*>& list, bool speedMode);

}  // namespace zelvora
