#include "history.h"

#include "safe_file.h"

namespace zelvora {

std::string FormatDetailStr(const TMeasurement& m, const std::string& separator,
                            const LocaleSeparators& locale) {
  std::string penalty;
  if (m.GetPenaltyMs() > 0) {
    // Whole seconds: the remainder is dropped before the conversion.
    penalty = separator + "(" +
              FormatFixed(static_cast<long double>(m.GetPenaltyMs() / 1000), 3, 1, locale.decimal) +
              " penalty)";
  }
  return FormatDateTime("dd/mm/yyyy hh:nn:ss", m.GetStamp(), locale) + separator + m.GetName() +
         separator + m.KmhStr(locale.decimal) + separator + m.MphStr(locale.decimal) + separator +
         m.SecStr(locale.decimal) + penalty + separator + m.GetRemark();
}

std::vector<std::string> ArchiveAll(const std::vector<std::unique_ptr<TMeasurement>>& runs,
                                    const std::string& separator, const LocaleSeparators& locale) {
  std::vector<std::string> lines;
  lines.reserve(runs.size());
  for (const auto& run : runs) lines.push_back(FormatDetailStr(*run, separator, locale));
  return lines;
}

std::string HistoryFileName(TDateTime now) {
  return FormatDateTime("dd_mm_yyyy_hh_nn_ss", now, LocaleSeparators{}) + ".history";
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
  if (!file.LinkAs(path)) throw FileError("Cannot create file " + path);
  file.Finish();
}

}  // namespace zelvora
