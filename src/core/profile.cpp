/*
 * Parses an INI file into lines that each keep their text and their own line ending. Reads are
 * answered by scanning those lines, and writes edit them in place, so Text() rebuilds the file
 * byte for byte apart from the lines changed. Every lookup rescans lines_ through SectionName and
 * ParseEntry, and the first match wins. Either constructor runs Parse once, before any Read or
 * Write.
 */
#include "profile.h"

#include <filesystem>

#include "ascii.h"
#include "file_error.h"
#include "safe_file.h"

namespace zelvora {

namespace {

// Ctrl-Z, the old end-of-file mark, counts as a blank as well.
bool IsBlank(char c) {
  // '\r' and '\n' are absent because line breaks are split off before any trimming.
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The section name of a "[name]" line, or nullopt when the line opens no section.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // The last ']' closes the name, so "[a]b]" names "a]b" and "[name] ;x" names "name".
  const auto close = line.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && line.front() == ';';
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

std::optional<Entry> ParseEntry(std::string_view line) {
  // Headers and comments are never entries, even with an '=': "[a=b]" is a section.
  if (IsComment(line) || SectionName(line)) return std::nullopt;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view value = line.substr(eq + 1);
  // The key ends at the first '=', so "a=b=c" gives value "b=c"; a NUL cuts the value there.
  Entry entry{Trim(line.substr(0, eq)), Trim(value.substr(0, value.find('\0')))};
  if (entry.key.empty()) return std::nullopt;
  const auto& v = entry.value;
  // Exactly one matching pair is removed; a lone quote or mismatched quotes stay as they are.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    entry.value = v.substr(1, v.size() - 2);
  }
  return entry;
}

}  // namespace

IniProfile::IniProfile(std::string path) : path_(std::move(path)) {
  std::string bytes;
  const ReadStatus status = ReadRegularFile(path_, kMaxBytes, bytes);
  // A missing file is an empty profile that Save may create. Any other failure marks it
  // unreadable, so Save refuses to replace what it could not see.
  unreadable_ = status != ReadStatus::kOk && status != ReadStatus::kMissing;
  Parse(bytes);
}

IniProfile::IniProfile(std::string path, std::string_view text) : path_(std::move(path)) {
  Parse(text);
}

void IniProfile::Parse(std::string_view rest) {
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = rest.substr(0, 3);
    rest.remove_prefix(3);
  }
  bool eolSeen = false;
  while (!rest.empty()) {
    const auto brk = rest.find_first_of("\r\n");
    Line line;
    line.text = rest.substr(0, brk);
    if (brk == std::string_view::npos) {
      rest = {};
    } else {
      // "\r\n" counts as one break and a lone '\r' or '\n' as one each: "a\r\r\nb" gives "a", ""
      // and "b".
      const std::size_t len =
          (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') ? 2 : 1;
      line.eol = rest.substr(brk, len);
      rest.remove_prefix(brk + len);
      // A file without any break keeps the default "\n" for added lines.
      if (!eolSeen) {
        eol_ = line.eol;
        eolSeen = true;
      }
    }
    // A trailing break makes no empty last line: "a\n" is one line whose eol is "\n".
    lines_.push_back(std::move(line));
  }
}

std::optional<std::size_t> IniProfile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i].text);
    if (name && SameName(*name, section)) return i;
  }
  return std::nullopt;
}

std::size_t IniProfile::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && !SectionName(lines_[i].text)) ++i;
  return i;
}

std::optional<std::size_t> IniProfile::FindKey(std::size_t header, std::string_view key) const {
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto entry = ParseEntry(lines_[i].text);
    if (entry && SameName(entry->key, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniProfile::Read(std::string_view section, std::string_view key) const {
  const auto header = FindSection(section);
  if (!header) return std::nullopt;
  const auto at = FindKey(*header, key);
  if (!at) return std::nullopt;
  return std::string(ParseEntry(lines_[*at].text)->value);
}

void IniProfile::InsertLine(std::size_t at, std::string text) {
  // The line before the new one may be the file's last, without a break of its own.
  if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol_});
}

void IniProfile::Write(std::string_view section, std::string_view key, std::string_view value) {
  // "a\nb" is stored as "a".
  value = value.substr(0, value.find_first_of("\r\n"));
  const auto header = FindSection(section);
  if (!header) {
    InsertLine(lines_.size(), "[" + std::string(section) + "]");
    InsertLine(lines_.size(), std::string(key) + "=" + std::string(value));
    return;
  }
  if (const auto at = FindKey(*header, key)) {
    // Keep the key's spelling as the file has it.
    const std::string name(ParseEntry(lines_[*at].text)->key);
    lines_[*at].text = name + "=" + std::string(value);
    return;
  }
  // After the section's last entry: blank lines and comments that follow it usually belong to
  // the next section.
  std::size_t at = *header + 1;
  const std::size_t end = SectionEnd(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    if (!Trim(lines_[i].text).empty() && !IsComment(lines_[i].text)) at = i + 1;
  }
  InsertLine(at, std::string(key) + "=" + std::string(value));
}

std::string IniProfile::Text() const {
  std::string out = bom_;
  for (const auto& line : lines_) {
    out += line.text;
    out += line.eol;
  }
  return out;
}

void IniProfile::Save() const {
  try {
    // This and any FileError from ReplaceFileSafely leave as the one "Unable to write to" message.
    if (unreadable_) throw FileError(path_);
    const auto folder = std::filesystem::path(path_).parent_path();
    std::error_code ignored;  // a failure shows up as the write's failure below
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    ReplaceFileSafely(path_, Text());
  } catch (const FileError&) {
    throw FileError("Unable to write to " + path_);
  }
}

}  // namespace zelvora
