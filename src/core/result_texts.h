// What the result display shows for a valid run: the value in the selected unit, the unit's
// caption, and the other two units with their names. The audience monitor shows the same.
#pragma once

#include <string>

#include "course.h"

namespace zelvora {

struct ResultTexts {
  std::string value;  // the big number
  std::string unit;   // "Km/h", "Mph" or "Sec"
  std::string sub1;   // e.g. "54.39 Mph"
  std::string sub2;   // e.g. "1.234 sec"
};

// With no unit selected the display uses seconds.
ResultTexts ComposeResultTexts(Unit unit, const std::string& kmh, const std::string& mph,
                               const std::string& seconds);

}  // namespace zelvora
