/*
 * Shrinks the standings until their JSON fits the feed's byte limit, keeping only the overall
 * tables and cutting first the rows per table, then the number of tables.
 */
#include "feed_standings.h"

#include <algorithm>

namespace zelvora {

namespace {

Standings OverallTops(const Standings& s, std::size_t rows, std::size_t classes) {
  Standings out;
  for (const StandingTable& t : s.tables) {
    if (t.kind != StandingKind::Overall) continue;
    // `classes` counts the overall tables kept, taken in table order.
    if (out.tables.size() >= classes) break;
    out.tables.push_back(t);
    StandingTable& top = out.tables.back();
    top.rows.resize(std::min(top.rows.size(), rows));
    out.groups.push_back(t.group);
  }
  return out;
}

}  // namespace

std::string FeedStandingsText(const Standings* standings) {
  if (!standings) return {};
  std::size_t classes = standings->tables.size();
  // Rows halve 10, 5, 2, 1, then with one row the classes halve, for example 6, 3, 1. If one row
  // of one class is still too large, the result is "".
  for (std::size_t rows = kFeedStandingRows;;) {
    std::string text = StandingsJson(OverallTops(*standings, rows, classes));
    if (text.size() <= kFeedMaxStandingsBytes) return text;
    if (rows > 1) {
      rows /= 2;
    } else if (classes > 1) {
      classes /= 2;
    } else {
      return {};
    }
  }
}

}  // namespace zelvora
