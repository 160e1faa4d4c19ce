// The journal: every run, penalty and remark of the session on disk as it happens, so that a
// crash, a killed process or a power cut loses nothing. A clean close retires it; a journal
// left behind is turned into a history file at the next start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "course_roles.h"
#include "datetime.h"
#include "file_error.h"
#include "measurement.h"
#include "safe_file.h"

namespace zelvora {

/// @brief The run log on disk: each entry reaches the kernel at once and the disk within
/// milliseconds; a clean close retires it.
class Journal final : public RunLog {
 public:
  using HistoryNote = zelvora::HistoryNote;

  // `$XDG_STATE_HOME/zelvora`, or `~/.local/state/zelvora`.
  static std::string DefaultDirectory();

  // Starts a new journal in `directory` (created if missing) for a session whose history
  // belongs in `workingFolder`. Throws FileError when the journal cannot be made.
  Journal(const std::string& directory, const std::string& workingFolder);
  // Stops the syncing thread after a last sync; the file stays for recovery.
  ~Journal() override;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends an entry. The bytes reach the kernel at once (a killed process loses nothing);
  // a thread of the journal's own makes them durable within milliseconds, so the caller
  // never waits for the disk. After a failure nothing is appended until CatchUp.
  void RunRecorded(const TMeasurement& m) override;
  void PenaltyChanged(const TMeasurement& m) override;
  void RemarkChanged(const TMeasurement& m) override;
  void RunCorrected(const TMeasurement& m) override;

  // A write or a sync failed: entries may be missing from the disk, and the runs are not
  // protected until CatchUp has restated them and the disk has taken it.
  bool NeedsCatchUp() const override;
  // Restates every run still in memory (`runs`, with their penalties and remarks), on a fresh
  // line after whatever a failed write left half done. Later entries for a run replace its
  // earlier ones, so nothing that a failure lost is missing once this reaches the disk.
  void CatchUp(const std::vector<std::unique_ptr<TMeasurement>>& runs) override;
  // Why the runs are not protected; empty when every entry so far is on the disk or on its way.
  std::string LastError() const override;
  // Called whenever LastError() changes, on the thread that saw the change (the syncing
  // thread for a failed or a successful sync). Set before the first entry.
  void SetHealthSink(std::function<void()> sink);

  // Records, before the history file takes its name, that the session's runs are in `note`'s
  // file, and makes that durable: a stop after the name appeared then costs no second copy.
  // False when the journal could not record it.
  bool NoteHistory(const HistoryNote& note) override;

  // Written at once, and restated with every catch-up.
  void NoteSink(const std::string& note, bool lacking) override;

  // The session ended cleanly and its history is written: remove the journal, unless a sink
  // lacks some of the runs (NoteSink): then it stays for the next start to send them from, and
  // its history note keeps that start from recovering the runs a second time.
  void Retire() override;

  const std::string& Path() const { return path_; }

 private:
  bool Append(const std::string& entry, bool restatesAll = false);
  void Failed(const std::string& what, int error);
  void SyncLoop();

  std::string path_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool dirty_ = false;
  bool stop_ = false;
  bool failed_ = false;             // entries may be missing: CatchUp is due
  std::uint64_t writes_ = 0;        // successful writes so far
  std::uint64_t catchUpWrite_ = 0;  // the write that restated everything after a failure
  std::string error_;
  std::map<std::string, bool> sinkNotes_;  // the window's thread alone
  std::function<void()> healthSink_;
  std::thread syncer_;
};

// The CRC-32 (as in zip and PNG) of `bytes`: the journal's entry check and history digest.
std::uint32_t Crc32(std::string_view bytes);

// No real journal comes near this: about a million runs. A larger one is kept, not read.
inline constexpr std::size_t kMaxJournalBytes = 256u << 20;

// What a journal held: its session's folder and runs with their last penalties and remarks.
// Every field read back is checked against what a real session can produce; an entry outside
// that is skipped like a damaged one.
struct JournalContents {
  std::string workingFolder;
  TDateTime started = 0;
  std::vector<std::unique_ptr<TMeasurement>> runs;  // in the order of their numbers
  // The history file that the close was writing, when no change came after it.
  std::optional<HistoryNote> history;
  // The result sinks' notes (RunLog::NoteSink) as last written, each with whether its sink
  // lacked some of the runs.
  std::map<std::string, bool> sinkNotes;
  bool damagedTail = false;  // a damaged entry (mostly a half-written last one) was skipped
  bool valid = false;        // the header was readable
};
JournalContents ReadJournal(std::string_view bytes);

// A journal that no running program holds, read, and held while this lives: a recovery meanwhile
// (by this program or another) leaves it for a later start.
class HeldJournal {
 public:
  HeldJournal(std::string path, int fd, JournalContents contents);
  ~HeldJournal();
  HeldJournal(HeldJournal&& other) noexcept;
  HeldJournal& operator=(HeldJournal&& other) noexcept;
  HeldJournal(const HeldJournal&) = delete;
  HeldJournal& operator=(const HeldJournal&) = delete;

  const std::string& Path() const { return path_; }
  const JournalContents& Contents() const { return contents_; }

 private:
  std::string path_;
  int fd_;
  JournalContents contents_;
};

// Every journal in `directory` that no running program holds and that reads as one, oldest
// session first, without recovering any: for a result sink that sends their runs again.
std::vector<HeldJournal> ReadAbandonedJournals(const std::string& directory);

struct Recovery {
  std::string journal;      // the journal that was recovered
  std::string historyFile;  // where its runs now are ("" when writing failed)
  std::size_t runs = 0;
  std::string error;  // why it could not be written, if so
  // The session's close had written its history file, whole, and was stopped before it could
  // remove the journal: nothing was lost and nothing was written now.
  bool alreadySaved = false;
};

// Turns every journal in `directory` that no running program holds into a history file in
// the working folder it belongs to, named "recovered_dd_mm_yyyy_hh_nn_ss.history" after the
// session's start (with "_2", "_3"... when taken: nothing is overwritten), then removes it.
// A journal that holds no run is removed without a word. A journal whose close had written its
// history file, found whole, is removed without a second copy. A journal whose history cannot
// be written is kept for the next attempt.
std::vector<Recovery> RecoverAbandonedJournals(const std::string& directory,
                                               const std::string& separator,
                                               const LocaleSeparators& locale);

// The close's history file, written so that a stop at any moment leaves the session's runs in
// exactly one file: the journal notes the file's name and digest before the name appears,
// and a later start that finds that file whole retires the journal instead of recovering it.
// The steps, in order (Run does them all); after the last, the caller retires the journal.
class HistoryCommit {
 public:
  // `log` may be null: a session without one.
  HistoryCommit(RunLog* log, std::string path, std::string bytes);
  // The file, without its name yet. Throws FileError "Cannot create file <path>".
  void Create();
  // The journal notes the name and the digest, durably. A journal that cannot is no reason to
  // keep the history from the disk.
  void Note();
  // Throws FileError "Stream write error".
  void Write();
  // A name that is taken, by a file or a link, throws FileError "Cannot create file <path>".
  void Link();
  // The name made durable.
  void Finish();
  void Run();

 private:
  RunLog* log_;
  std::string path_;
  std::string bytes_;
  std::unique_ptr<NewFile> file_;
};

}  // namespace zelvora
