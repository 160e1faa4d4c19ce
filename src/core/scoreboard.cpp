/*
 * Ranks runs for the board. SpeedMode picks the key from the unit, ScoreCompare orders two runs by
 * it, SortScoreList applies that order with a quicksort, and BoardRows filters, sorts, truncates
 * and formats the rows.
 */
#include "scoreboard.h"

#include <utility>

#include "competitors.h"

namespace zelvora {

bool SpeedMode(Unit unit) {
  return unit == Unit::Kmh || unit == Unit::Mph;
}

int ScoreCompare(const TMeasurement* a, const TMeasurement* b, bool speedMode) {
  if (speedMode) {
    const float ka = a->Kmh();
    const float kb = b->Kmh();
    // Faster ranks first: a at 40 km/h and b at 50 gives 1, so a goes after b.
    return kb > ka ? 1 : kb < ka ? -1 : 0;
  }
  const float sa = a->Seconds();
  const float sb = b->Seconds();
  // Less time ranks first; equal seconds give 0.
  return sb < sa ? 1 : sb > sa ? -1 : 0;
}

namespace {

// Hoare-style partition around the middle element; the loop takes the right part in place of a
// second recursive call.
void QuickSort(std::vector<const TMeasurement*>& list, int first, int last, bool speedMode) {
  do {
    int i = first;
    int j = last;
    const TMeasurement* pivot = list[(first + last) / 2];
    do {
      while (ScoreCompare(list[i], pivot, speedMode) < 0) ++i;
      while (ScoreCompare(list[j], pivot, speedMode) > 0) --j;
      if (i <= j) {
        std::swap(list[i], list[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the left part recurses; `first = i` then narrows the loop to the right part.
    if (first < j) QuickSort(list, first, j, speedMode);
    first = i;
  } while (first < last);
}

}  // namespace

void SortScoreList(std::vector<const TMeasurement*>& list, bool speedMode) {
  if (list.size() > 1) QuickSort(list, 0, static_cast<int>(list.size()) - 1, speedMode);
}

std::vector<BoardRow> BoardRows(std::vector<const TMeasurement*> runs, Unit unit,
                                const LocaleSeparators& seps, std::size_t rows) {
  // A void run and a test run are kept and listed, but never ranked.
  std::erase_if(runs, [](const TMeasurement* m) { return m->IsVoid() || m->IsTest(); });
  SortScoreList(runs, SpeedMode(unit));
  if (runs.size() > rows) runs.resize(rows);
  std::vector<BoardRow> out;
  out.reserve(runs.size());
  for (const TMeasurement* m : runs) {
    // The rank is taken before the push, so the first row gets 1.
    out.push_back({static_cast<int>(out.size()) + 1, m, ToDisplayUtf8(m->GetName()),
                   m->KmhStr(seps.decimal), m->MphStr(seps.decimal), m->SecStr(seps.decimal)});
  }
  return out;
}

}  // namespace zelvora
