// Reading a published result back: the detail line with its unit suffix, as the timing
// program puts it on the feed. No Qt here, so every case is testable without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvora {

enum class FeedUnit : std::uint8_t { Kmh, Mph, Sec };

struct FeedResult {
  std::string stamp;              // "dd/mm/yyyy hh:nn:ss" as sent
  std::string name;               // may be empty
  std::string kmh, mph, seconds;  // number texts as sent
  std::string penalty;            // "5.0" when the line has a penalty piece, else empty
  std::string remark;
  FeedUnit unit = FeedUnit::Sec;  // no suffix: seconds
  bool missed = false;
  bool timedOut = false;
};

// The text of item data: up to the first zero byte, without the trailing line break.
std::string FeedTextFromData(const std::string& data);

// Reads "dd/mm/yyyy hh:nn:ss" SEP name SEP kmh SEP mph SEP seconds [SEP "(" p " penalty)"]
// SEP remark [",KMH" | ",MPH" | ",SEC"]. The numbers are found by their fixed shape, so a
// name holding the separator is read whole. When the line does not fit `separator` (the
// operator changed it since the settings file was written), the separator is guessed from
// the text after the time stamp. nullopt when the text is not a detail line.
std::optional<FeedResult> ParseFeedLine(const std::string& text, const std::string& separator);

// What the audience screen shows for one result.
struct MonitorTexts {
  std::string name;
  std::string value;           // in the feed's unit, or "MISSED" / "TIMEOUT"
  std::string unit;            // "Km/h", "Mph", "Sec"; empty for a missed or timed-out run
  std::string other1, other2;  // the other two values with their units
  std::string penalty;         // "incl. 5.0 s penalty" or empty
  std::string stamp;
  bool flagged = false;  // a missed or timed-out run
};

MonitorTexts ComposeMonitorTexts(const FeedResult& result);

}  // namespace zelvora
