// One competitor as an event keeps it and as an import reads it. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace zelvora {

struct CompetitorRow {
  std::string bib;    // the start number as printed on the bib; may hold letters ("12A")
  std::string name;   // as the list and the history file show it
  std::string group;  // the class ("Open", "Women"); "" for none
  std::string club;   // club or nation; "" for none
};

inline bool operator==(const CompetitorRow& a, const CompetitorRow& b) {
  return a.bib == b.bib && a.name == b.name && a.group == b.group && a.club == b.club;
}

}  // namespace zelvora
