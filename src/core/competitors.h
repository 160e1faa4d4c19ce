// Competitor list files: plain "*.txt" files of the working folder, one name per line.
// Names are 8-bit text; their bytes are kept unchanged from the file to the history file, and
// only their display goes through ToDisplayUtf8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_error.h"

namespace zelvora {

// The drop-down entries for `folder`: the names (without folder) of its regular files ending in
// ".txt" in any case, hidden files (leading dot) left out; symbolic links count as what they
// point to. The folder is listed alphabetically without regard to case (ties by bytes) and each
// name is put at the top of the drop-down, so the entries come in the reverse of that order and
// entry 0, the one loaded at start-up, is the name listed last. An unreadable folder gives none.
std::vector<std::string> SearchUserFiles(const std::string& folder);

// Which drop-down entry to select among `names` (as SearchUserFiles gives them) for the list
// `current`, and whether to read it: `current` itself when it is there, read unless its names are
// shown already (`loaded`); when it is gone and its names are shown, none, and the names stay;
// otherwise entry 0, read, as at start-up. So a start takes the remembered list, or entry 0 when
// it is gone, and a change in the folder neither reloads the list in use (its selection stays)
// nor drops its names, while a list appearing in a folder that had none is read at once.
struct UserFileChoice {
  int index = -1;  // -1: none
  bool load = false;
};
UserFileChoice ChooseUserFile(const std::vector<std::string>& names, const std::string& current,
                              bool loaded);

// Cuts text into lines at CR LF, LF or CR. A NUL ends the text; a final break adds no empty line.
std::vector<std::string> SplitLines(std::string_view bytes);

// A header line contains "***"; the automatic selection passes over it.
bool IsHeaderLine(std::string_view line);

// The line after `selected` (-1: none) that is neither empty nor a header; `selected` itself
// when no such line follows (no wrap-around).
int SelectNextName(const std::vector<std::string>& lines, int selected);

struct CompetitorList {
  std::vector<std::string> lines;
  int selected = -1;  // -1 only for an empty file
};

// No real competitor list comes near this; a larger file is not read.
inline constexpr std::size_t kMaxCompetitorListBytes = 256 * 1024;

// Reads `fileName` (relative to `folder`, or to the current folder when `folder` is empty) and
// selects its first line, or the first name after it when the first line is a header.
// Throws FileError "Cannot open file <fileName>" when it cannot be read, an empty name included,
// and when it is no regular file or larger than kMaxCompetitorListBytes.
CompetitorList LoadUsers(const std::string& folder, const std::string& fileName);

// Text for the screen: valid UTF-8 is passed through, anything else is read as Windows-1252.
std::string ToDisplayUtf8(std::string_view bytes);

// The same text (as ToDisplayUtf8 reads it) in Windows-1252, or nothing when one of its
// characters has no byte there. Text read as Windows-1252 comes back byte for byte.
std::optional<std::string> ToCp1252(std::string_view bytes);

}  // namespace zelvora
