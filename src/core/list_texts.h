// The texts of a run as the measurement list and the scoreboard show them. Every other view of
// the runs (exports, the results sheet, the look-back view) takes its texts from here, so that
// a run reads the same wherever it appears.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "datetime.h"
#include "measurement.h"

namespace zelvora {

// The measurement list's columns: "Time", "Name", "Km/h", "Mph", "sec.", "P", "Remark".
inline constexpr int kListColumns = 7;
extern const std::array<const char*, kListColumns> kListTitles;

// One row of the measurement list, as UTF-8: the time of day, the name and the remark decoded
// for the screen (ToDisplayUtf8), the three values, and the penalty in whole seconds.
std::array<std::string, kListColumns> ListRowTexts(const TMeasurement& m,
                                                   const LocaleSeparators& seps);

}  // namespace zelvora
