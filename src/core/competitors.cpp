/*
 * Lists the *.txt competitor files in a folder, picks which one to show, loads its lines with a
 * name selected, and converts text between UTF-8 and Windows-1252. SearchUserFiles feeds
 * ChooseUserFile, and LoadUsers reads the chosen file through SplitLines and SelectNextName.
 * ToCp1252 and ToDisplayUtf8 share one table for bytes 0x80 to 0x9F and pass valid UTF-8 or
 * invalid input through unchanged, so each works on mixed input.
 */
#include "competitors.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include "ascii.h"
#include "safe_file.h"

namespace zelvora {

namespace {

// Names shorter than four bytes are never lists; the extension matches in any ASCII case.
bool HasTxtExtension(std::string_view name) {
  if (name.size() < 4) return false;
  const auto ext = name.substr(name.size() - 4);
  return ext[0] == '.' && Lower(ext[1]) == 't' && Lower(ext[2]) == 'x' && Lower(ext[3]) == 't';
}

// Bytes compare as unsigned after lowering, so the order does not depend on whether char is
// signed. Equal lowered names fall back to a raw compare, so "A.txt" sorts before "a.txt" and the
// sort order stays fixed.
bool CaselessLess(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Lower(a[i]));
    const auto y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// An empty folder leaves the name relative to the working folder.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Writes at most three bytes, enough for every code point the callers pass. For example 0xE9 gives
// 0xC0|3 = C3, then 0x80|0x29 = A9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Lead bytes C0, C1 and F5 and above, stray continuation bytes, and a sequence cut off at the end
// all return false.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Windows-1252 from 0x80 to 0x9F; the five unassigned bytes keep their C1 code point.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// A folder that cannot be opened gives an empty list. stat follows links, so a link to a regular
// .txt file is listed. Sorting and then reversing leaves the names in descending order.
std::vector<std::string> SearchUserFiles(const std::string& folder) {
  const std::string where = folder.empty() ? "." : folder;
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(where.c_str()), closedir);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.' || !HasTxtExtension(name)) continue;
    struct stat st {};
    if (stat(JoinPath(where, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), CaselessLess);
  std::reverse(names.begin(), names.end());
  return names;
}

UserFileChoice ChooseUserFile(const std::vector<std::string>& names, const std::string& current,
                              bool loaded) {
  // A known current file keeps its index, and the flag is set only while it is not loaded yet.
  // Otherwise the first name is offered, and only when nothing is loaded.
  const auto at = std::find(names.begin(), names.end(), current);
  if (!current.empty() && at != names.end()) {
    return {static_cast<int>(at - names.begin()), !loaded};
  }
  if (loaded || names.empty()) return {};
  return {0, true};
}

std::vector<std::string> SplitLines(std::string_view bytes) {
  // When there is no NUL, find returns npos and substr keeps the whole input.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const auto brk = bytes.find_first_of("\r\n");
    lines.emplace_back(bytes.substr(0, brk));
    if (brk == std::string_view::npos) break;
    const bool crlf = bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n';
    // CR LF counts as one break, and so does a lone CR. A final break adds no empty line: "a\n"
    // gives {"a"}, while "a\n\nb" gives {"a", "", "b"}.
    bytes.remove_prefix(brk + (crlf ? 2 : 1));
  }
  return lines;
}

bool IsHeaderLine(std::string_view line) {
  return line.find("***") != std::string_view::npos;
}

int SelectNextName(const std::vector<std::string>& lines, int selected) {
  for (int i = std::max(selected, -1) + 1; i < static_cast<int>(lines.size()); ++i) {
    if (!lines[i].empty() && !IsHeaderLine(lines[i])) return i;
  }
  return selected;
}

CompetitorList LoadUsers(const std::string& folder, const std::string& fileName) {
  // Every read failure (missing, not regular, too large, unreadable) throws this same message.
  const FileError cannotOpen("Cannot open file " + fileName);
  if (fileName.empty()) throw cannotOpen;
  std::string bytes;
  if (ReadRegularFile(JoinPath(folder, fileName), kMaxCompetitorListBytes, bytes) !=
      ReadStatus::kOk) {
    throw cannotOpen;
  }

  CompetitorList list;
  list.lines = SplitLines(bytes);
  if (list.lines.empty()) return list;
  list.selected = 0;
  if (IsHeaderLine(list.lines[0])) list.selected = SelectNextName(list.lines, 0);
  return list;
}

std::optional<std::string> ToCp1252(std::string_view bytes) {
  // Invalid UTF-8 is taken as already Windows-1252 and returned as it is.
  if (!IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Valid UTF-8: the lead byte gives the length, the rest are continuation bytes.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    i += len;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    const auto* at = std::find(std::begin(kCp1252High), std::end(kCp1252High), cp);
    // Any code point with no single Windows-1252 byte makes the whole conversion fail. U+00E9, for
    // example, becomes the byte 0xE9.
    if (at == std::end(kCp1252High)) return std::nullopt;
    out += static_cast<char>(0x80 + (at - std::begin(kCp1252High)));
  }
  return out;
}

std::string ToDisplayUtf8(std::string_view bytes) {
  // Pure ASCII is valid UTF-8 and is passed through here untouched.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Each byte becomes one code point: 0x80 to 0x9F through the table, and every other byte as
    // itself, so 0xE9 becomes C3 A9.
    AppendUtf8(out, (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : c);
  }
  return out;
}

}  // namespace zelvora
