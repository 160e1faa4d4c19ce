// Reading a history file back into runs: files written by a close, and those that a start made
// from an unfinished session's journal. The file itself is only read, never changed.
//
// A history line carries no quoting, so a name or remark holding the day's separator cannot be
// told apart by splitting. The reader resolves it this way:
//  - The separator and the locale's separators are found from the file itself (the separator
//    in force today may not be the one of that day): the candidate that reads the most of the
//    first lines wins, a shorter separator on a tie.
//  - A line reads as: time stamp, separator, name, separator, km/h, mph and seconds texts, the
//    penalty piece when one follows, separator, remark. The name is the shortest text after
//    which such a block of values follows; the remark is all the rest of the line. So a name
//    holding the separator is read whole unless the text after one of its separators itself
//    reads as that block, and a remark holding the separator is always read whole.
//  - A text "(n penalty)" right after the seconds is the penalty piece, not the start of a
//    remark.
//  - A line is taken only when the run read from it gives back exactly that line: its values
//    must agree with each other as the program's arithmetic writes them (the distance is the
//    one whose speeds come out as written). Anything else is kept as an unread line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datetime.h"
#include "measurement.h"
#include "safe_file.h"

namespace zelvora {

// No day comes near this (a million runs); a larger file is not read.
inline constexpr std::size_t kMaxHistoryBytes = 256u << 20;
// A line longer than this is not a line the program wrote: it is kept unread.
inline constexpr std::size_t kMaxHistoryLineBytes = 64u << 10;
// Separators longer than this are not looked for.
inline constexpr std::size_t kMaxSeparatorBytes = 64;

struct HistoryLine {
  std::size_t lineNumber = 0;  // from 1
  std::string text;            // the line's bytes, without its line break
};

struct HistoryDay {
  std::string separator;  // as found; meaningful only when some line was read
  LocaleSeparators locale;
  // The runs in file order. A run's number is its line's position in the file, from 0, so
  // that a line that could not be read keeps its place in the numbering.
  std::vector<std::unique_ptr<TMeasurement>> runs;
  std::vector<HistoryLine> unread;  // every line that is not a run, empty lines included
};

// Lines end at LF, with a CR before it dropped; a last line without a break is a line too.
HistoryDay ReadHistory(std::string_view bytes);

// The two flags a history line cannot hold directly come from the remark that the course gives
// such runs ("\"MISSED\" ", "\"TIMEOUT\" ") on a run of 30 seconds plus penalty without speed.
// Their distance is not in the line and reads as 0; so does a run without any time.

struct HistoryFile {
  ReadStatus status = ReadStatus::kOk;
  HistoryDay day;
};
// Reads `path` if it is a regular file of at most kMaxHistoryBytes.
HistoryFile ReadHistoryFile(const std::string& path);
// "Cannot open file <path>" with the reason, for a status other than kOk.
std::string HistoryReadError(const std::string& path, ReadStatus status);

}  // namespace zelvora
