#include "competitor_import.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "ascii.h"
#include "competitors.h"
#include "safe_file.h"

namespace zelvora {

namespace {

constexpr std::size_t kMaxProblemTextBytes = 120;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string Lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// UTF-8 text for a field: control characters (line breaks and tabs among them) would break the
// one-line files and the list box, so each becomes a space; blanks around it are dropped.
std::string CleanField(std::string_view bytes) {
  std::string text = ToDisplayUtf8(bytes);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return Trim(text);
}

// A problem's text: the row as the screen shows it, on one line, cut at a character boundary.
std::string ProblemText(std::string_view bytes) {
  std::string text = CleanField(bytes);
  if (text.size() <= kMaxProblemTextBytes) return text;
  std::size_t cut = kMaxProblemTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "\xE2\x80\xA6";  // "…"
}

class Preview {
 public:
  void Problem(int line, std::string_view raw, std::string why) {
    if (out_.problems.size() < kMaxImportProblems) {
      out_.problems.push_back({line, ProblemText(raw), std::move(why)});
    } else {
      ++more_;
    }
  }

  // Adds `row` unless a field is too long or its bib was given already; the problem names
  // `line` and `raw` then.
  void Add(int line, std::string_view raw, CompetitorRow row) {
    if (row.name.empty()) return Problem(line, raw, "no name");
    if (const auto why = TooLong(row)) return Problem(line, raw, *why);
    if (!row.bib.empty()) {
      const auto [at, fresh] = bibs_.emplace(Lowered(row.bib), line);
      if (!fresh) {
        return Problem(
            line, raw,
            "bib " + row.bib + " is already given on line " + std::to_string(at->second));
      }
    }
    out_.rows.push_back(std::move(row));
  }

  ImportPreview Take() {
    if (more_ > 0) {
      out_.problems.push_back({0, "", std::to_string(more_) + " more rows cannot be read"});
    }
    return std::move(out_);
  }

 private:
  static std::optional<std::string> TooLong(const CompetitorRow& row) {
    const std::array<std::pair<const std::string*, std::pair<const char*, std::size_t>>, 4> fields{
        {{&row.bib, {"bib", kMaxBibBytes}},
         {&row.name, {"name", kMaxCompetitorNameBytes}},
         {&row.group, {"class", kMaxGroupBytes}},
         {&row.club, {"club", kMaxClubBytes}}}};
    for (const auto& [value, bound] : fields) {
      if (value->size() > bound.second) {
        return std::string("the ") + bound.first + " is longer than " +
               std::to_string(bound.second) + " bytes";
      }
    }
    return std::nullopt;
  }

  ImportPreview out_;
  std::map<std::string, int> bibs_;  // bib (letters in lower case) -> the line giving it first
  std::size_t more_ = 0;
};

ImportPreview TooLarge() {
  ImportPreview out;
  out.problems.push_back({0, "",
                          "the file is larger than " +
                              std::to_string(kMaxCompetitorImportBytes / 1024) +
                              " KiB; nothing is read"});
  return out;
}

// The name of a class from its "***" header line.
std::string ClassOfHeader(std::string_view line) {
  std::string text;
  for (char c : line) {
    if (c != '*') text += c;
  }
  return CleanField(text);
}

// Splits "12 Anna Berg" or "12A\tAnna Berg" into bib and name; a line without a bib is all name.
CompetitorRow SplitBib(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  std::size_t end = digits;
  if (end > 0 && end < text.size() && IsLetter(text[end])) ++end;
  CompetitorRow row;
  if (digits > 0 && end < text.size() && IsBlank(text[end])) {
    row.bib = text.substr(0, end);
    row.name = Trim(std::string_view(text).substr(end));
  } else {
    row.name = text;
  }
  return row;
}

// RFC 4180 records, with the line each starts on.
class CsvReader {
 public:
  CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

  struct Record {
    std::vector<std::string> fields;
    int line = 0;
    std::string_view raw;  // the record's text, line breaks inside quotes included
    bool unterminated = false;
    int lastLine = 0;  // unterminated: the line of the quote that is not closed
    bool strayText = false;
  };

  bool AtEnd() const { return pos_ >= text_.size(); }

  Record Next() {
    Record r;
    r.line = line_;
    const std::size_t start = pos_;
    for (;;) {
      std::string field;
      if (!AtEnd() && Peek() == '"') {
        const int openLine = line_;
        ++pos_;
        if (!ReadQuoted(field)) {
          // The quote runs to the end: this record is lost up to the line of that quote, and
          // the lines after it are read again as records of their own. Going on from the line
          // of the quote (not the record's first) reads a file once, however its quotes fall.
          r.unterminated = true;
          r.lastLine = openLine;
          pos_ = start;
          line_ = r.line;
          while (line_ <= openLine && !AtEnd()) SkipLine();
          std::size_t end = pos_;
          while (end > start && IsBreak(text_[end - 1])) --end;
          r.raw = text_.substr(start, end - start);
          return r;
        }
        while (!AtEnd() && Peek() != separator_ && !IsBreak(Peek())) {
          r.strayText = true;
          ++pos_;
        }
      } else {
        while (!AtEnd() && Peek() != separator_ && !IsBreak(Peek())) field += text_[pos_++];
      }
      r.fields.push_back(std::move(field));
      if (AtEnd()) break;
      if (Peek() == separator_) {
        ++pos_;
        continue;
      }
      r.raw = text_.substr(start, pos_ - start);
      SkipBreak();
      return r;
    }
    r.raw = text_.substr(start, pos_ - start);
    return r;
  }

 private:
  static bool IsBreak(char c) { return c == '\r' || c == '\n'; }
  char Peek() const { return text_[pos_]; }

  void SkipBreak() {
    const bool crlf = Peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
    pos_ += crlf ? 2 : 1;
    ++line_;
  }

  std::size_t LineEnd(std::size_t from) const {
    const auto brk = text_.find_first_of("\r\n", from);
    return brk == std::string_view::npos ? text_.size() : brk;
  }

  void SkipLine() {
    pos_ = LineEnd(pos_);
    if (!AtEnd()) SkipBreak();
  }

  // After the opening quote: up to and past the closing one. False when none comes.
  bool ReadQuoted(std::string& field) {
    std::vector<std::size_t> doubled;  // where this field's doubled quotes begin
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          if (!unclosed_.empty() && unclosed_[pos_]) break;
          doubled.push_back(pos_);
          field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return true;
      }
      if (IsBreak(c)) {
        field += ' ';
        SkipBreak();
        continue;
      }
      field += c;
      ++pos_;
    }
    // Inside quotes, what follows a doubled quote never depends on where the field began: a
    // later field that meets one of these runs to the end as well. Marked, so that a file of
    // lines each opening a quote that never closes is read in one pass, not once per line.
    unclosed_.resize(text_.size());
    for (const std::size_t at : doubled) unclosed_[at] = true;
    return false;
  }

  std::string_view text_;
  char separator_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<bool> unclosed_;  // doubled quotes from which a quoted field runs to the end
};

// The separator the header uses most: comma, semicolon or tab, counted outside quotes on the
// first line that holds anything.
char DetectSeparator(std::string_view text) {
  std::size_t comma = 0, semicolon = 0, tab = 0;
  bool quoted = false, seen = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if ((c == '\r' || c == '\n') && seen) break;
    if (c == ',') ++comma;
    if (c == ';') ++semicolon;
    if (c == '\t') ++tab;
    if (c != '\r' && c != '\n' && c != ' ') seen = true;
  }
  if (semicolon > comma && semicolon >= tab) return ';';
  if (tab > comma && tab > semicolon) return '\t';
  return ',';
}

enum class Column { Other, Bib, Name, Group, Club };

Column ColumnOf(const std::string& header) {
  static const std::map<std::string, Column> kNames = {
      {"bib", Column::Bib},         {"start number", Column::Bib},
      {"startnumber", Column::Bib}, {"start no", Column::Bib},
      {"number", Column::Bib},      {"no", Column::Bib},
      {"nr", Column::Bib},          {"#", Column::Bib},
      {"name", Column::Name},       {"competitor", Column::Name},
      {"athlete", Column::Name},    {"full name", Column::Name},
      {"class", Column::Group},     {"category", Column::Group},
      {"group", Column::Group},     {"division", Column::Group},
      {"club", Column::Club},       {"nation", Column::Club},
      {"country", Column::Club},    {"team", Column::Club}};
  const auto at = kNames.find(Lowered(CleanField(header)));
  return at == kNames.end() ? Column::Other : at->second;
}

bool IsEmptyRecord(const CsvReader::Record& r) {
  return std::all_of(r.fields.begin(), r.fields.end(),
                     [](const std::string& f) { return CleanField(f).empty(); }) &&
         !r.unterminated && !r.strayText;
}

}  // namespace

ImportPreview ReadCompetitorText(std::string_view bytes) {
  if (bytes.size() > kMaxCompetitorImportBytes) return TooLarge();
  Preview preview;
  auto lines = SplitLines(bytes);
  // The lists end at a NUL byte; an import says so rather than losing the rest unseen, and
  // leaves out the part of its line before it.
  const auto nul = bytes.find('\0');
  int nulLine = 0;
  std::string nulText;
  if (nul != std::string_view::npos) {
    nulLine = static_cast<int>(SplitLines(std::string(bytes.substr(0, nul)) + "x").size());
    if (lines.size() >= static_cast<std::size_t>(nulLine)) nulText = lines[nulLine - 1];
    lines.resize(static_cast<std::size_t>(nulLine - 1));
  }
  std::string group;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    const std::string& raw = lines[i];
    if (IsHeaderLine(raw)) {
      group = ClassOfHeader(raw);
      if (group.size() > kMaxGroupBytes) {
        preview.Problem(line, raw,
                        "the class is longer than " + std::to_string(kMaxGroupBytes) +
                            " bytes; the names under it have none");
        group.clear();
      }
      continue;
    }
    const std::string text = CleanField(raw);
    if (text.empty()) continue;
    CompetitorRow row = SplitBib(text);
    row.group = group;
    preview.Add(line, raw, std::move(row));
  }
  if (nulLine > 0) {
    preview.Problem(nulLine, nulText, "a NUL byte; the rest of the file is not read");
  }
  return preview.Take();
}

ImportPreview ReadCompetitorCsv(std::string_view bytes) {
  if (bytes.size() > kMaxCompetitorImportBytes) return TooLarge();
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  Preview preview;
  CsvReader reader(bytes, DetectSeparator(bytes));

  std::vector<Column> columns;
  while (!reader.AtEnd()) {
    auto r = reader.Next();
    if (IsEmptyRecord(r)) continue;
    if (r.unterminated) {
      preview.Problem(r.line, r.raw,
                      r.lastLine > r.line
                          ? "a quote on line " + std::to_string(r.lastLine) +
                                " is not closed; lines " + std::to_string(r.line) + " to " +
                                std::to_string(r.lastLine) + " are not read"
                          : std::string("a quote is not closed"));
      continue;
    }
    if (columns.empty()) {
      for (const auto& f : r.fields) {
        const Column c = ColumnOf(f);
        // The first column of a kind is read; a second one is passed over.
        columns.push_back(
            std::find(columns.begin(), columns.end(), c) == columns.end() ? c : Column::Other);
      }
      if (std::find(columns.begin(), columns.end(), Column::Name) == columns.end()) {
        preview.Problem(r.line, r.raw,
                        "the header row names no name column (name, competitor, athlete or "
                        "full name); nothing is read");
        return preview.Take();
      }
      continue;
    }
    if (r.strayText) {
      preview.Problem(r.line, r.raw, "text after a closing quote");
      continue;
    }
    const bool extraFilled = std::any_of(
        r.fields.begin() + static_cast<std::ptrdiff_t>(std::min(r.fields.size(), columns.size())),
        r.fields.end(), [](const std::string& f) { return !CleanField(f).empty(); });
    if (extraFilled) {
      preview.Problem(r.line, r.raw,
                      std::to_string(r.fields.size()) + " fields where the header has " +
                          std::to_string(columns.size()));
      continue;
    }
    CompetitorRow row;
    for (std::size_t k = 0; k < std::min(r.fields.size(), columns.size()); ++k) {
      std::string* target = nullptr;
      switch (columns[k]) {
        case Column::Bib:
          target = &row.bib;
          break;
        case Column::Name:
          target = &row.name;
          break;
        case Column::Group:
          target = &row.group;
          break;
        case Column::Club:
          target = &row.club;
          break;
        case Column::Other:
          break;
      }
      if (target != nullptr) *target = CleanField(r.fields[k]);
    }
    preview.Add(r.line, r.raw, std::move(row));
  }
  return preview.Take();
}

ImportPreview ReadCompetitorFile(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  const std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                              ? std::string()
                              : Lowered(path.substr(dot));
  if (ext != ".txt" && ext != ".csv") {
    throw FileError("Cannot import " + path + ": only .txt and .csv lists are read");
  }
  std::string bytes;
  switch (ReadRegularFile(path, kMaxCompetitorImportBytes, bytes)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kMissing:
      throw FileError("Cannot import " + path + ": there is no such file");
    case ReadStatus::kNotRegular:
      throw FileError("Cannot import " + path + ": it is not a regular file");
    case ReadStatus::kTooLarge:
      throw FileError("Cannot import " + path + ": it is larger than " +
                      std::to_string(kMaxCompetitorImportBytes / 1024) + " KiB");
    case ReadStatus::kError:
      throw FileError("Cannot import " + path + ": it cannot be read");
  }
  return ext == ".txt" ? ReadCompetitorText(bytes) : ReadCompetitorCsv(bytes);
}

}  // namespace zelvora
