/*
 * Builds CSV and JSON texts of runs. Each CSV row and JSON object joins ListRowTexts, the list's
 * formatted columns, with raw values read from the TMeasurement. CsvField and AppendRow quote
 * fields and end rows with CR LF; JsonString and AppendJsonAscii escape strings. RunsJson joins
 * RunJson objects with commas.
 */
#include "run_export.h"

#include <array>
#include <cstdio>

#include "list_texts.h"

namespace zelvora {
namespace {

// Example: say "hi" becomes "say ""hi""", and " x" is quoted for its leading blank.
std::string CsvField(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void AppendRow(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += CsvField(fields[i]);
  }
  out += "\r\n";
}

const char* Flag(bool on) {
  return on ? "1" : "0";
}
const char* JsonBool(bool on) {
  return on ? "true" : "false";
}

}  // namespace

std::string RunsCsv(const std::vector<const TMeasurement*>& runs, const LocaleSeparators& seps) {
  std::string out = "\xEF\xBB\xBF";
  std::vector<std::string> header = {"Number", "End time"};
  // The list's titles sit where each row puts ListRowTexts' texts, between the end time and the
  // raw values.
  for (const char* title : kListTitles) header.emplace_back(title);
  for (const char* title : {"Distance (m)", "Time (ms)", "Penalty (ms)", "Missed", "Timed out"}) {
    header.emplace_back(title);
  }
  AppendRow(out, header);
  for (const TMeasurement* m : runs) {
    std::vector<std::string> row = {std::to_string(ShownNumber(*m)), FormatIso8601(m->GetStamp())};
    for (std::string& text : ListRowTexts(*m, seps)) row.push_back(std::move(text));
    row.push_back(std::to_string(m->RawDistance()));
    row.push_back(std::to_string(m->RawTimeMs()));
    row.push_back(std::to_string(m->GetPenaltyMs()));
    row.emplace_back(Flag(m->IsMissed()));
    row.emplace_back(Flag(m->IsTimedOut()));
    AppendRow(out, row);
  }
  return out;
}

void AppendJsonAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
  }
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      AppendJsonAscii(out, c);
    } else {
      // Bytes from 0x80 up are copied unchanged, so UTF-8 sequences pass through whole.
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string RunJson(const TMeasurement& m, const LocaleSeparators& seps) {
  // Indices follow the list's columns Time, Name, Km/h, Mph, sec., P, Remark; the time and penalty
  // go out as raw milliseconds instead of as list text.
  const std::array<std::string, kListColumns> texts = ListRowTexts(m, seps);
  std::string out = "{\"number\":" + std::to_string(ShownNumber(m));
  out += ",\"endTime\":" + JsonString(FormatIso8601(m.GetStamp()));
  out += ",\"name\":" + JsonString(texts[1]);
  out += ",\"timeMs\":" + std::to_string(m.RawTimeMs());
  out += ",\"penaltyMs\":" + std::to_string(m.GetPenaltyMs());
  out += ",\"missed\":";
  out += JsonBool(m.IsMissed());
  out += ",\"timedOut\":";
  out += JsonBool(m.IsTimedOut());
  out += ",\"remark\":" + JsonString(texts[6]);
  out += ",\"kmh\":" + JsonString(texts[2]);
  out += ",\"mph\":" + JsonString(texts[3]);
  out += ",\"seconds\":" + JsonString(texts[4]);
  // Only when set: a reader of an older program's messages sees the same fields.
  if (m.IsVoid()) out += ",\"void\":true";
  if (m.IsTest()) out += ",\"test\":true";
  if (!m.Clip().empty()) out += ",\"clip\":" + JsonString(m.Clip());
  out += '}';
  return out;
}

std::string RunsJson(const std::vector<const TMeasurement*>& runs, const LocaleSeparators& seps) {
  std::string out = "[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The comma goes before every object but the first; no runs give "[]".
    if (i > 0) out += ',';
    out += RunJson(*runs[i], seps);
  }
  out += ']';
  return out;
}

}  // namespace zelvora
