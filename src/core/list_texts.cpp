/*
 * Gives the measurement list its column titles and builds one run's row of texts, in the order of
 * kListTitles.
 */
#include "list_texts.h"

#include "competitors.h"

namespace zelvora {

const std::array<const char*, kListColumns> kListTitles = {"Time", "Name", "Km/h",  "Mph",
                                                           "sec.", "P",    "Remark"};

std::array<std::string, kListColumns> ListRowTexts(const TMeasurement& m,
                                                   const LocaleSeparators& seps) {
  // The penalty is cut toward zero to whole seconds, so 2500 ms shows as "2".
  return {FormatDateTime("hh:nn:ss", m.GetStamp(), seps),
          ToDisplayUtf8(m.GetName()),
          m.KmhStr(seps.decimal),
          m.MphStr(seps.decimal),
          m.SecStr(seps.decimal),
          std::to_string(m.GetPenaltyMs() / 1000),
          ToDisplayUtf8(m.GetRemark())};
}

}  // namespace zelvora
