// The day's runs for other programs: CSV for spreadsheets and scoring programs, JSON for the
// live-results server's /api/runs. Both carry the measurement list's own texts (list_texts.h)
// beside the raw values, so that every view of a run agrees with the window.
#pragma once

#include <string>
#include <vector>

#include "datetime.h"
#include "measurement.h"

namespace zelvora {

// RFC 4180: a header row, then one row per run in the given order; fields joined by commas,
// rows ended by CR LF, a field quoted (its quotes doubled) when it holds a comma, a quote, a
// line break or blanks at an end. UTF-8, opened by a byte-order mark so that spreadsheets take
// it as UTF-8 without asking. Columns: Number (ShownNumber), End time (ISO 8601 with offset), the
// list's Time, Name, Km/h, Mph, sec., P and Remark, then Distance (m), Time (ms), Penalty (ms),
// Missed and Timed out (1 or 0).
std::string RunsCsv(const std::vector<const TMeasurement*>& runs, const LocaleSeparators& seps);

// One run as a JSON object: number (ShownNumber), endTime (ISO 8601 with offset), name, timeMs,
// penaltyMs, missed, timedOut, remark, and the list's texts kmh, mph and seconds. Name and remark
// as the window shows them (UTF-8). Only when they hold: void, test, and clip (the replay clip's
// file name), so a run without them has exactly the fields older readers know.
std::string RunJson(const TMeasurement& m, const LocaleSeparators& seps);
// The runs as a JSON array, in the given order.
std::string RunsJson(const std::vector<const TMeasurement*>& runs, const LocaleSeparators& seps);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& utf8);
// One byte below 0x80 as a JSON string holds it: quote, backslash and control characters
// escaped, the rest as it is.
void AppendJsonAscii(std::string& out, unsigned char c);

}  // namespace zelvora
