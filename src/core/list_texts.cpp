#include "list_texts.h"

#include "competitors.h"
#include "scoreboard.h"

namespace zelvora {

const std::array<const char*, kListColumns> kListTitles = {"Time", "Name", "Km/h",  "Mph",
                                                           "sec.", "P",    "Remark"};

std::array<std::string, kListColumns> ListRowTexts(const TMeasurement& m,
                                                   const LocaleSeparators& seps) {
  return {FormatDateTime("hh:nn:ss", m.GetStamp(), seps),
          ToDisplayUtf8(m.GetName()),
          m.KmhStr(seps.decimal),
          m.MphStr(seps.decimal),
          m.SecStr(seps.decimal),
          std::to_string(m.GetPenaltyMs() / 1000),
          ToDisplayUtf8(m.GetRemark())};
}

std::vector<const TMeasurement*> RankedRuns(const std::vector<const TMeasurement*>& runs,
                                            bool speedMode) {
  std::vector<const TMeasurement*> list = runs;
  SortScoreList(list, speedMode);
  return list;
}

}  // namespace zelvora
