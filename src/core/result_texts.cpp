/*
 * The value in the chosen unit becomes the big number, and the other two units, each followed by
 * its name, become the two sub-lines.
 */
#include "result_texts.h"

namespace zelvora {

ResultTexts ComposeResultTexts(Unit unit, const std::string& kmh, const std::string& mph,
                               const std::string& seconds) {
  switch (unit) {
    case Unit::Kmh:
      return {kmh, "Km/h", mph + " Mph", seconds + " sec"};
    case Unit::Mph:
      return {mph, "Mph", kmh + " Km/h", seconds + " sec"};
    case Unit::Sec:
    case Unit::None:
      break;
  }
  // Also reached by an enum value outside the listed cases, which the switch passes by.
  return {seconds, "Sec", kmh + " Km/h", mph + " Mph"};
}

}  // namespace zelvora
