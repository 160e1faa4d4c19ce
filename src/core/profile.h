// An INI file read and written the way the Windows profile functions do it, so that a settings
// file edited by hand keeps its comments, its other sections and its layout:
// - "[name]" opens a section; a line "key = value" holds a value, split at the first "=";
// - section and key names match without regard to (ASCII) case;
// - blanks (Ctrl-Z among them) around names and values are dropped, and then one pair of
//   matching enclosing quotes ("..." or '...') around a value; a NUL ends a value;
// - only lines whose first non-blank character is ";" are comments: a ";" later in a line
//   belongs to the value; backslashes are plain characters, nothing is escaped;
// - of duplicate sections or keys the first is read and the first is rewritten;
// - writing replaces only the line of that key; a new key goes after the last entry of its
//   section, a new section at the end of the file; every other line, with its own line ending,
//   is written back byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora {

class IniProfile {
 public:
  // No real settings file comes near this; a larger one is not read.
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  // Loads the file; a missing or unreadable file is an empty profile. Only a regular file of
  // at most kMaxBytes is read; anything else at the name (a folder, a FIFO, a device) is
  // unreadable.
  explicit IniProfile(std::string path);
  // A profile of `text`, as if read from `path`.
  IniProfile(std::string path, std::string_view text);

  const std::string& Path() const { return path_; }

  // The value of `key` in `section`; nullopt when the section or the key is missing.
  // A key with nothing after its "=" gives the empty text.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;

  // Sets the value in memory; Save() stores it. The value is written unchanged, except that it
  // ends at a line break, which would otherwise make a line of its own.
  void Write(std::string_view section, std::string_view key, std::string_view value);

  // The whole file as Save() would write it.
  std::string Text() const;

  // Replaces the file safely (see safe_file.h), creating its folder when missing.
  // Throws FileError "Unable to write to <path>", also when a file at the name could not be
  // read: what it holds is not known, so it is not replaced.
  void Save() const;

 private:
  struct Line {
    std::string text;  // without its line ending
    std::string eol;   // "\r\n", "\n", "\r" or "" (last line without a break)
  };

  std::optional<std::size_t> FindSection(std::string_view section) const;
  // The first line after the section's header that belongs to the next section (or the end).
  std::size_t SectionEnd(std::size_t header) const;
  std::optional<std::size_t> FindKey(std::size_t header, std::string_view key) const;
  void InsertLine(std::size_t at, std::string text);
  void Parse(std::string_view rest);

  std::string path_;
  bool unreadable_ = false;  // a file is there but was not read
  std::string bom_;          // a UTF-8 byte order mark in front of the file, kept as it was
  std::vector<Line> lines_;
  std::string eol_ = "\n";  // the file's line ending, used for lines added to it
};

}  // namespace zelvora
