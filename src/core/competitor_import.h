// Reading competitors for an event from a list file: the *.txt lists the list box shows, or a
// CSV file from a registration system or a spreadsheet. Nothing is added here; the preview says
// what would be added and which rows cannot be read, so that a person decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "competitor_row.h"
#include "file_error.h"

namespace zelvora {

// A row that cannot be read: where it starts in the file (1 = the first line; 0 for the file as
// a whole), its text as the screen shows it (shortened when long) and why.
struct ImportProblem {
  int line = 0;
  std::string text;
  std::string why;
};

// What an import would add, in the order of the file, and what it cannot read.
struct ImportPreview {
  std::vector<CompetitorRow> rows;
  std::vector<ImportProblem> problems;
};

// The same bound as the lists: no real start list comes near it; a larger input is not read.
inline constexpr std::size_t kMaxCompetitorImportBytes = 256 * 1024;
// Field bounds, in bytes of UTF-8; a longer field makes its row a problem.
inline constexpr std::size_t kMaxBibBytes = 16;
inline constexpr std::size_t kMaxCompetitorNameBytes = 200;
inline constexpr std::size_t kMaxGroupBytes = 100;
inline constexpr std::size_t kMaxClubBytes = 100;
// A file that is mostly unreadable names this many problems, then one line telling how many
// more there are.
inline constexpr std::size_t kMaxImportProblems = 500;

// A *.txt competitor list. Each non-empty line is a competitor; a line with "***" starts a class
// named by that line without its asterisks, trimmed ("*** Women ***" gives "Women"; a bare "***"
// ends the class). A line may start with a bib: digits with at most one letter after them
// ("12", "12A"), then a space or a tab; "12 Anna Berg" is bib "12", name "Anna Berg". A line
// without one has no bib; a line that is only a bib ("12") is a name. Each line is read as
// ToDisplayUtf8 reads it (UTF-8, else Windows-1252), blanks around the name are dropped.
// Problems: a name longer than its bound, a bib already given on an earlier line (the later
// row is left out), text after a NUL byte (not read).
ImportPreview ReadCompetitorText(std::string_view bytes);

// A CSV file. The first non-empty record is the header; it names the columns, in any order and
// case, blanks around a name ignored:
//   bib:   "bib", "start number", "startnumber", "start no", "number", "no", "nr", "#"
//   name:  "name", "competitor", "athlete", "full name"
//   class: "class", "category", "group", "division"
//   club:  "club", "nation", "country", "team"
// Other columns are passed over; a name column is required. The separator is the one of comma,
// semicolon and tab that the header holds most often (outside quotes; comma on a tie). Quotes
// follow RFC 4180: a quoted field may hold separators, line breaks and doubled quotes; a quote
// inside an unquoted field is kept as a character. A UTF-8 byte order mark is skipped; lines
// end in CR LF, LF or CR. Each field is read as ToDisplayUtf8 reads it; line breaks and tabs in
// a field become spaces and blanks around it are dropped. Empty records are passed over.
// Problems, each naming the line where its record starts: no name, more fields than the header,
// a quote never closed (the rows after its line are still read), text after a closing quote, a
// field longer than its bound, a bib already given (the later row is left out).
ImportPreview ReadCompetitorCsv(std::string_view bytes);

// Reads `path` by its extension, ".txt" or ".csv" in any case. Only a regular file of at most
// kMaxCompetitorImportBytes is read. Throws FileError with a message for a person when the file
// cannot be read or has another extension.
ImportPreview ReadCompetitorFile(const std::string& path);

}  // namespace zelvora
