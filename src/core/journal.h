// The journal: every run, penalty and remark of the session on disk as it happens, so that a
// crash, a killed process or a power cut loses nothing. A clean close retires it; a journal
// left behind is turned into a history file at the next start.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datetime.h"
#include "file_error.h"
#include "measurement.h"

namespace zelvora {

class Journal {
 public:
  // `$XDG_STATE_HOME/zelvora`, or `~/.local/state/zelvora`.
  static std::string DefaultDirectory();

  // Starts a new journal in `directory` (created if missing) for a session whose history
  // belongs in `workingFolder`. Throws FileError when the journal cannot be made.
  Journal(const std::string& directory, const std::string& workingFolder);
  // Stops the syncing thread after a last sync; the file stays for recovery.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends an entry. The bytes reach the kernel at once (a killed process loses nothing);
  // a thread of the journal's own makes them durable within milliseconds, so the caller
  // never waits for the disk.
  void RunRecorded(const TMeasurement& m);
  void PenaltyChanged(const TMeasurement& m);
  void RemarkChanged(const TMeasurement& m);

  // The session ended cleanly and its history is written: remove the journal.
  void Retire();

  const std::string& Path() const { return path_; }
  // The last append or sync failure, empty when none; the journal keeps trying.
  std::string LastError() const;

 private:
  void Append(const std::string& entry);
  void SyncLoop();

  std::string path_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool dirty_ = false;
  bool stop_ = false;
  std::string error_;
  std::thread syncer_;
};

// What a journal held: its session's folder and runs with their last penalties and remarks.
struct JournalContents {
  std::string workingFolder;
  TDateTime started = 0;
  std::vector<std::unique_ptr<TMeasurement>> runs;
  bool damagedTail = false;  // a damaged entry (mostly a half-written last one) was skipped
  bool valid = false;        // the header was readable
};
JournalContents ReadJournal(const std::string& bytes);

struct Recovery {
  std::string journal;      // the journal that was recovered
  std::string historyFile;  // where its runs now are ("" when writing failed)
  std::size_t runs = 0;
  std::string error;  // why it could not be written, if so
};

// Turns every journal in `directory` that no running program holds into a history file in
// the working folder it belongs to, named "recovered_dd_mm_yyyy_hh_nn_ss.history" after the
// session's start (with "_2", "_3"... when taken: nothing is overwritten), then removes it.
// A journal that holds no run is removed without a word. A journal whose history cannot be
// written is kept for the next attempt.
std::vector<Recovery> RecoverAbandonedJournals(const std::string& directory,
                                               const std::string& separator,
                                               const LocaleSeparators& locale);

}  // namespace zelvora
