// The standings sheets of an event: each table of the standings (a round, a discipline, the
// overall standing of a class) as a PDF and as CSV. Laid out in points like the results sheet,
// with the same fonts; the rows go over as many pages as they take, the column titles repeated
// on each page, and DNS, DNF and DEF printed as the words they are.
#pragma once

#include <QByteArray>
#include <QPageSize>
#include <string>
#include <vector>

#include "standings.h"

namespace zelvora {

// The PDF of `tables`, each starting on a page of its own under the event's title, with the
// table's title and the profile line that scored it. Portrait on `paper`, landscape when a
// table's columns need the width. Empty when the PDF could not be made.
QByteArray StandingsPdf(const std::vector<const StandingTable*>& tables,
                        const std::string& eventTitle, QPageSize::PageSizeId paper);

// A name that is safe as a part of a file name: letters and digits kept, every other run of
// characters one "-", in lower case, at most 60 characters; `fallback` when nothing is left.
// "Open / Men" -> "open-men", ".." -> fallback.
std::string FileNamePart(const std::string& text, const std::string& fallback);

struct StandingsSheetsResult {
  std::vector<std::string> written;  // the paths written, in order
  std::string error;                 // "" when every file was written
};

// Writes, for each class, its overall standing, each discipline and each round as
// "<base>-<class>-<table>.pdf" and ".csv" into `folder` ("<base>-open-overall.pdf",
// "<base>-open-speed-round-2.csv"; the class "" is "all"). The names are made file-name-safe,
// so nothing is written outside `folder`, and two tables never share a name.
// Before writing anything every target is checked: a symbolic link, a folder or a read-only
// file at a name stops the whole write with a message naming it, and nothing is written. Each
// file is written to a temporary file in `folder` and renamed over its name once complete, so
// a failure leaves no half file; the error names the file, and `written` the ones done.
StandingsSheetsResult WriteStandingsSheets(const Standings& standings,
                                           const std::string& eventTitle, const std::string& folder,
                                           const std::string& baseName,
                                           QPageSize::PageSizeId paper);

}  // namespace zelvora
