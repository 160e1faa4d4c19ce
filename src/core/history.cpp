/*
 * Builds a run's detail line and writes the day's history file. FormatDetailStr and ArchiveAll
 * both go through DetailLine. ArchiveAll first picks one encoding for every line. HistoryText then
 * joins the lines with CR LF, and WriteHistoryFile writes them through NewFile, linking the file
 * under its name only after the bytes are written.
 */
#include "history.h"

#include <algorithm>

#include "competitors.h"
#include "safe_file.h"

namespace zelvora {
namespace {

// A test run's remark field begins with "TEST", a void run's with "VOID": the line keeps its
// fields, and a reader of the file still sees which runs do not count.
std::string MarkedRemark(const TMeasurement& m, const std::string& remark) {
  // A run that is both test and void is marked "TEST".
  const char* mark = m.IsTest() ? "TEST" : m.IsVoid() ? "VOID" : nullptr;
  if (!mark) return remark;
  // A void run with remark "late start" gives "VOID late start"; with an empty remark, just
  // "VOID".
  return remark.empty() ? std::string(mark) : mark + (" " + remark);
}

std::string DetailLine(const TMeasurement& m, const std::string& name, const std::string& remark,
                       const std::string& separator, const LocaleSeparators& locale) {
  std::string penalty;
  // A penalty of zero or less adds no piece, so that field is absent, not empty.
  if (m.GetPenaltyMs() > 0) {
    // Whole seconds: the remainder is dropped before the conversion.
    penalty = separator + "(" +
              // NOLINTNEXTLINE(bugprone-integer-division): whole seconds, as the file has them
              FormatFixed(static_cast<long double>(m.GetPenaltyMs() / 1000), 3, 1, locale.decimal) +
              " penalty)";
  }
  // Only name and remark come from the caller; stamp, speeds and seconds are always formatted here
  // with the locale's separators.
  return FormatDateTime("dd/mm/yyyy hh:nn:ss", m.GetStamp(), locale) + separator + name +
         separator + m.KmhStr(locale.decimal) + separator + m.MphStr(locale.decimal) + separator +
         m.SecStr(locale.decimal) + penalty + separator + MarkedRemark(m, remark);
}

}  // namespace

std::string FormatDetailStr(const TMeasurement& m, const std::string& separator,
                            const LocaleSeparators& locale) {
  return DetailLine(m, m.GetName(), m.GetRemark(), separator, locale);
}

std::vector<std::string> ArchiveAll(const std::vector<std::unique_ptr<TMeasurement>>& runs,
                                    const std::string& separator, const LocaleSeparators& locale) {
  const auto fits = [](const std::string& text) { return ToCp1252(text).has_value(); };
  // The separator is checked too: one character outside Windows-1252 in any name, remark or the
  // separator switches the whole file to UTF-8.
  const bool cp1252 = fits(separator) && std::all_of(runs.begin(), runs.end(), [&](const auto& m) {
                        return fits(m->GetName()) && fits(m->GetRemark());
                      });
  const auto encode = [cp1252](const std::string& text) {
    return cp1252 ? *ToCp1252(text) : ToDisplayUtf8(text);
  };
  // The separator is encoded like the names so that every field of a line is in one encoding.
  const std::string sep = encode(separator);
  std::vector<std::string> lines;
  lines.reserve(runs.size());
  for (const auto& m : runs) {
    lines.push_back(DetailLine(*m, encode(m->GetName()), encode(m->GetRemark()), sep, locale));
  }
  return lines;
}

std::string HistoryStem(TDateTime start) {
  // The pattern uses only underscores as separators, so default separators keep the name the same
  // in any locale.
  return FormatDateTime("dd_mm_yyyy_hh_nn_ss", start, LocaleSeparators{});
}

std::string HistoryFileName(TDateTime now) {
  return HistoryStem(now) + ".history";
}

std::string HistoryText(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

void WriteHistoryFile(const std::string& path, const std::vector<std::string>& lines) {
  NewFile file(path);
  file.Write(HistoryText(lines));
  // A name already taken makes LinkAs fail, and nothing is written under that name; Finish runs
  // only once the file is linked.
  if (!file.LinkAs(path)) throw FileError("Cannot create file " + path);
  file.Finish();
}

}  // namespace zelvora
