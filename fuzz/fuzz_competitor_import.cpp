// A competitor import, as a *.txt list and as CSV: any bytes give rows whose fields are UTF-8
// on one line within their bounds, each with a name and no bib twice, and problems that name
// a line of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "competitor_import.h"
#include "competitors.h"

namespace {

using namespace zelvora;

void Check(const std::string& field, std::size_t bound) {
  if (field.size() > bound || ToDisplayUtf8(field) != field) std::abort();
  for (char c : field) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  if (!field.empty() && (field.front() == ' ' || field.back() == ' ')) std::abort();
}

void Check(const ImportPreview& p, std::string_view bytes) {
  std::set<std::string> bibs;
  for (const CompetitorRow& r : p.rows) {
    if (r.name.empty()) std::abort();
    Check(r.bib, kMaxBibBytes);
    Check(r.name, kMaxCompetitorNameBytes);
    Check(r.group, kMaxGroupBytes);
    Check(r.club, kMaxClubBytes);
    std::string lower = r.bib;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!r.bib.empty() && !bibs.insert(lower).second) std::abort();
  }
  // Every break counts, CR LF as one: no problem lies past the last line.
  int lines = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
      ++lines;
    }
  }
  if (p.problems.size() > kMaxImportProblems + 1) std::abort();
  for (const ImportProblem& problem : p.problems) {
    if (problem.line < 0 || problem.line > lines || problem.why.empty()) std::abort();
    if (ToDisplayUtf8(problem.text) != problem.text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(ReadCompetitorText(bytes), bytes);
  Check(ReadCompetitorCsv(bytes), bytes);
  return 0;
}
