// The detail line of a run and the history file written at close.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "datetime.h"
#include "file_error.h"
#include "measurement.h"

namespace zelvora {

// "dd/mm/yyyy hh:nn:ss" SEP name SEP km/h SEP mph SEP seconds [SEP "(p penalty)"] SEP remark.
// The penalty piece appears only for a penalty above 0: whole seconds, one decimal. Nothing is
// quoted: a name holding the separator is written as it is.
std::string FormatDetailStr(const TMeasurement& m, const std::string& separator,
                            const LocaleSeparators& locale);

// The detail lines of all runs, oldest first, with the separator in force now. Names come from
// lists in Windows-1252 or UTF-8 and remarks are typed in UTF-8; the lines hold them all in one
// encoding: Windows-1252 when every name, remark and the separator have it (so a day named
// from Windows-1252 lists keeps its bytes), UTF-8 otherwise. The history file is written whole
// at once (and so is a recovered one), so the choice is made for the whole file.
std::vector<std::string> ArchiveAll(const std::vector<std::unique_ptr<TMeasurement>>& runs,
                                    const std::string& separator, const LocaleSeparators& locale);

// "dd_mm_yyyy_hh_nn_ss.history" for the moment `now`.
std::string HistoryFileName(TDateTime now);
// "dd_mm_yyyy_hh_nn_ss": a history file's name without ".history"; a session's replay clips
// carry its start this way.
std::string HistoryStem(TDateTime start);

// The file's content: each line followed by CR LF (no lines: nothing).
std::string HistoryText(const std::vector<std::string>& lines);

// Writes the lines as a new file `path` (see NewFile in safe_file.h): a name that is taken, by
// a file or a link, is never replaced nor followed. Throws FileError "Cannot create file <path>"
// or "Stream write error".
void WriteHistoryFile(const std::string& path, const std::vector<std::string>& lines);

}  // namespace zelvora
