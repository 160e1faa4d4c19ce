/*
 * Keeps one sporting event in a single SQLite file: competitors, rounds with their discipline,
 * start orders, timed runs, corrections, judge's entries, and key/value settings such as the
 * title, the current round and the rule profiles. Create makes a new file. Open checks an existing
 * file on disk (CheckExisting), takes the EventLock and checks again, then verifies the marks, the
 * pages and the tables, and upgrades format 1 in place. Both give the EventFile an Impl that holds
 * the path, the lock, the connection and the cached statements. Every change goes through
 * Impl::Write, one BEGIN IMMEDIATE transaction that rolls back when its body or its commit throws.
 * Every SQLite failure becomes an EventError through Impl::Fail, and lengths, zero bytes and
 * ranges are checked before any transaction starts.
 */
#include "event_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "datetime.h"
#include "event_lock.h"

namespace zelvora {

namespace {

// The tables of format 1. Create runs this and then kUpgradeTo2, so a new file ends with the same
// tables as an upgraded one. Each id is an INTEGER PRIMARY KEY (the rowid), which is what
// sqlite3_last_insert_rowid returns after each insert below. UNIQUE(session_key, number) is what
// lets AddRun find a run that is already saved.
constexpr const char* kSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE competitors(
  id INTEGER PRIMARY KEY,
  bib TEXT NOT NULL, name TEXT NOT NULL, class TEXT NOT NULL, club TEXT NOT NULL);
CREATE TABLE rounds(
  id INTEGER PRIMARY KEY, number INTEGER NOT NULL UNIQUE, name TEXT NOT NULL);
CREATE TABLE start_order(
  round_id INTEGER NOT NULL REFERENCES rounds(id),
  position INTEGER NOT NULL,
  competitor_id INTEGER NOT NULL REFERENCES competitors(id),
  PRIMARY KEY(round_id, position)) WITHOUT ROWID;
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  session_key TEXT NOT NULL, number INTEGER NOT NULL,
  round_id INTEGER REFERENCES rounds(id),
  competitor_id INTEGER REFERENCES competitors(id),
  time_ms INTEGER NOT NULL, penalty_ms INTEGER NOT NULL, distance INTEGER NOT NULL,
  missed INTEGER NOT NULL, timed_out INTEGER NOT NULL,
  name TEXT NOT NULL, remark TEXT NOT NULL, stamp REAL NOT NULL,
  UNIQUE(session_key, number));
CREATE TABLE corrections(
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  run_id INTEGER REFERENCES runs(id),
  competitor_id INTEGER REFERENCES competitors(id),
  round_id INTEGER REFERENCES rounds(id),
  value INTEGER NOT NULL,
  reason TEXT NOT NULL,
  at TEXT NOT NULL);
)";

// Format 1 to 2: rounds know their discipline, the judge's entries are kept. Create runs it too,
// so that a new file and an upgraded one have the same tables.
constexpr const char* kUpgradeTo2 = R"(
ALTER TABLE rounds ADD COLUMN discipline INTEGER NOT NULL DEFAULT 0;
CREATE TABLE judged(
  id INTEGER PRIMARY KEY,
  competitor_id INTEGER NOT NULL REFERENCES competitors(id),
  round_id INTEGER NOT NULL REFERENCES rounds(id),
  kind INTEGER NOT NULL,
  hundredths INTEGER NOT NULL,
  reason TEXT NOT NULL,
  at TEXT NOT NULL);
)";

// The runs' columns, in the order ReadRun takes them.
#define ZELVORA_RUN_COLUMNS                                                                  \
  "SELECT id, session_key, number, round_id, competitor_id, time_ms, penalty_ms, distance, " \
  "missed, timed_out, name, remark, stamp FROM runs"
// The three share one column list, so ReadRun's column indexes hold for each of them. Each is a
// distinct pointer and so gets a distinct entry in Impl's statement cache.
constexpr const char* kSelectRuns = ZELVORA_RUN_COLUMNS;
constexpr const char* kFindRun = ZELVORA_RUN_COLUMNS " WHERE session_key = ?1 AND number = ?2";
constexpr const char* kRunsInOrder = ZELVORA_RUN_COLUMNS " ORDER BY id";
#undef ZELVORA_RUN_COLUMNS

// No value in an event comes near this (a rule profile's text is the longest); a hostile file
// cannot make us read more per value.
constexpr int kMaxValueBytes = 128 * 1024;

// Reads n bytes as an unsigned big-endian number, the byte order of the SQLite header. For
// example, bytes 0x10 0x00 with n = 2 give 4096.
std::uint32_t BigEndian(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The current time as text from FormatUtcMs. It is used when a correction or a judge's entry comes
// without its own time.
std::string NowUtc() {
  return FormatUtcMs(std::chrono::system_clock::now());
}

// Refuses text longer than max bytes (size() counts bytes, not characters) or text holding a zero
// byte. Callers run this before any transaction begins; what starts the message.
void CheckText(const std::string& text, std::size_t max, const char* what) {
  if (text.size() > max) {
    throw EventError(std::string(what) + " is too long (" + std::to_string(text.size()) +
                     " bytes; an event keeps at most " + std::to_string(max) +
                     "). Nothing was saved.");
  }
  if (text.find('\0') != std::string::npos) {
    throw EventError(std::string(what) + " holds a zero byte. Nothing was saved.");
  }
}

// Checks the four texts of a competitor in one place, so AddCompetitors, AddCompetitor and
// UpdateCompetitor apply the same limits. The group field is stored in the class column.
void CheckRow(const CompetitorRow& row) {
  CheckText(row.bib, EventLimits::kBib, "The competitor's bib");
  CheckText(row.name, EventLimits::kName, "The competitor's name");
  CheckText(row.group, EventLimits::kGroup, "The competitor's class");
  CheckText(row.club, EventLimits::kClub, "The competitor's club");
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
bool IsUtcStamp(const std::string& at) {
  // A 'd' stands for any digit and every other character must match exactly. So only the shape is
  // checked (24 characters, the digits of each field, the final Z), not whether the date and time
  // values exist.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (at.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (kShape[i] == 'd' ? (at[i] < '0' || at[i] > '9') : at[i] != kShape[i]) return false;
  }
  return true;
}

// Accepts every value from Speed to ZoneAccuracy inclusive. It takes an int64 so that a value read
// from the file is checked before it is cast to Discipline.
bool IsDiscipline(std::int64_t d) {
  return d >= static_cast<int>(Discipline::Speed) &&
         d <= static_cast<int>(Discipline::ZoneAccuracy);
}

// The meta key of a discipline's rule profile, with its number after the dot: a discipline whose
// value is 3 gives profile.3.
std::string ProfileKey(Discipline d) {
  return "profile." + std::to_string(static_cast<int>(d));
}

// Words for an error message naming the kind of non-regular file the mode describes. A symbolic
// link falls to the last case, so callers that care test S_ISLNK first.
const char* KindText(int mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// A prepared statement, reset for its next use when the guard ends.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  // Resets and unbinds the statement so that the one kept in Impl's cache can be taken again by
  // the next Prepare of the same SQL. Resetting also ends a SELECT that stopped before its last
  // row.
  ~Statement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // The raw handle for the sqlite3_* calls. The guard does not own it; Impl finalizes it.
  sqlite3_stmt* operator*() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

}  // namespace

// The state behind one open EventFile. Its destructor finalizes the cached statements before
// closing the connection, so the close is not left waiting on them.
struct EventFile::Impl {
  std::string path;
  std::unique_ptr<EventLock> lock;
  sqlite3* db = nullptr;
  // Prepared statements, keyed by the address of their SQL text, not its content. Prepare must
  // therefore be given text with static storage (a literal or a constant); two equal texts at
  // different addresses are prepared twice.
  std::map<const char*, sqlite3_stmt*> statements;
  // Called with a step name at each stage of Write. A hook that throws aborts the write, which is
  // then rolled back.
  std::function<void(std::string_view)> hook;

  ~Impl() {
    for (auto& [sql, s] : statements) sqlite3_finalize(s);
    // The last close checkpoints the WAL into the file and removes it.
    if (db != nullptr) sqlite3_close_v2(db);
  }

  void Step(std::string_view step) const {
    if (hook) hook(step);
  }

  // The message for a failed SQLite call: a full disk, a lock and a damaged file each say so.
  [[noreturn]] void Fail(int rc, const std::string& what) const {
    // Extended codes carry the primary code in the low byte: SQLITE_IOERR_WRITE & 0xff gives
    // SQLITE_IOERR, so one test covers every variant.
    const int primary = rc & 0xff;
    const int sysErrno = db != nullptr ? sqlite3_system_errno(db) : 0;
    const std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The system's errno is that of the last failed call, maybe an old one: read only for I/O.
    if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && sysErrno == ENOSPC)) {
      throw EventError("The disk holding the event file " + path + " is full: " + what +
                       " was not saved. Everything saved before is kept; free some space.");
    }
    // SQLITE_BUSY arrives only after the busy timeout set in Configure has run out.
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      throw EventError("The event file " + path + " is locked by another program: " + what +
                       " was not saved.");
    }
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      throw EventError("The event file " + path + " is damaged (" + detail + "): " + what +
                       " was not done.");
    }
    if (primary == SQLITE_READONLY) {
      throw EventError("The event file " + path + " cannot be written: " + what +
                       " was not saved.");
    }
    // Compared with the full extended code, unlike the tests above, so only a foreign-key failure
    // gets this message. Other constraint failures, such as NOT NULL, fall to the general message
    // below.
    if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) {
      throw EventError(what + " names a competitor, round or run that is not in the event " + path +
                       ". Nothing was saved.");
    }
    throw EventError("The event file " + path + " could not be used (" + detail + "): " + what +
                     " was not done.");
  }

  // sqlite3_exec runs each statement in sql in turn, which is how the multi-statement schema texts
  // are applied in one call.
  void Exec(const char* sql, const std::string& what) const {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(sqlite3_extended_errcode(db), what);
  }

  // Prepares once per SQL pointer, with SQLITE_PREPARE_PERSISTENT because the statement is kept
  // for the connection's life. A failed prepare throws and leaves nothing in the cache.
  Statement Prepare(const char* sql, const std::string& what) {
    auto found = statements.find(sql);
    if (found == statements.end()) {
      sqlite3_stmt* s = nullptr;
      const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
      if (rc != SQLITE_OK) Fail(sqlite3_extended_errcode(db), what);
      found = statements.emplace(sql, s).first;
    }
    // Each call hands out the same sqlite3_stmt for the same SQL, so two guards for one SQL must
    // not be live at once. The callers end one guard, by a loop pass or a block, before taking the
    // next.
    return Statement(found->second);
  }

  // Binds text and integers; Id binds 0 (none) as NULL, which the foreign keys let pass.
  void Text(const Statement& s, int i, const std::string& v) const {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away before the statement steps.
    // The explicit length binds the whole string by its size.
    sqlite3_bind_text(*s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Int(const Statement& s, int i, std::int64_t v) const { sqlite3_bind_int64(*s, i, v); }
  // 0 means "none" for the optional references of runs and corrections. Bound as NULL it passes
  // the foreign key, while a NOT NULL column refuses it.
  void Id(const Statement& s, int i, std::int64_t v) const {
    if (v == 0) {
      sqlite3_bind_null(*s, i);
    } else {
      sqlite3_bind_int64(*s, i, v);
    }
  }

  // Runs a statement that returns no rows.
  void Run(const Statement& s, const std::string& what) const {
    // A write that ends in a row or an error throws through Fail. The guard's end resets the
    // statement either way.
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) Fail(sqlite3_extended_errcode(db), what);
  }
  // Steps to the next row; false at the end.
  bool Next(const Statement& s, const std::string& what) const {
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail(sqlite3_extended_errcode(db), what);
    return false;
  }

  // NULL reads as an empty string. The length comes from sqlite3_column_bytes, called after
  // sqlite3_column_text so that the count matches the text returned.
  std::string ColumnText(const Statement& s, int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(*s, i));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(*s, i));
  }

  // One write: BEGIN IMMEDIATE, the body, COMMIT; rolled back when the body or the commit fails.
  template <typename Body>
  auto Write(const std::string& what, Body&& body) {
    // IMMEDIATE takes the write lock at once, so a busy file fails here, before the body has done
    // any work.
    Exec("BEGIN IMMEDIATE", what);
    try {
      // The hook sees begin, insert, commit and committed in that order. insert is reported after
      // the body has finished, whatever the body did.
      Step("begin");
      auto result = body();
      Step("insert");
      Step("commit");
      Exec("COMMIT", what);
      Step("committed");
      return result;
    } catch (...) {
      // Rolls back only while a transaction is still open, because after some failures, COMMIT
      // among them, SQLite may already have ended it. The result of the ROLLBACK is ignored so
      // that the first error is the one rethrown.
      if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // The column indexes follow ZELVORA_RUN_COLUMNS. A NULL round_id or competitor_id reads as 0,
  // the same "none" that Id binds as NULL, so a run reads back as it was saved.
  EventRun ReadRun(const Statement& s) const {
    EventRun r;
    r.id = sqlite3_column_int64(*s, 0);
    r.sessionKey = ColumnText(s, 1);
    r.number = sqlite3_column_int(*s, 2);
    r.roundId = sqlite3_column_int64(*s, 3);
    r.competitorId = sqlite3_column_int64(*s, 4);
    r.timeMs = sqlite3_column_int(*s, 5);
    r.penaltyMs = sqlite3_column_int(*s, 6);
    r.distance = sqlite3_column_int(*s, 7);
    r.missed = sqlite3_column_int(*s, 8) != 0;
    r.timedOut = sqlite3_column_int(*s, 9) != 0;
    r.name = ColumnText(s, 10);
    r.remark = ColumnText(s, 11);
    r.stamp = sqlite3_column_double(*s, 12);
    return r;
  }

  // An absent key gives an empty string, as does a stored empty value. Title, CurrentRound and
  // ProfileText all read through here.
  std::string Meta(const std::string& key) {
    const std::string what = "Reading the event's " + key;
    Statement s = Prepare("SELECT value FROM meta WHERE key = ?1", what);
    Text(s, 1, key);
    return Next(s, what) ? ColumnText(s, 0) : std::string();
  }
  // key is the primary key, so INSERT OR REPLACE overwrites a key that is set again.
  void SetMeta(const std::string& key, const std::string& value, const std::string& what) {
    Statement s = Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)", what);
    Text(s, 1, key);
    Text(s, 2, value);
    Run(s, what);
  }

  std::int64_t ScalarInt(const char* sql, const std::string& what) {
    Statement s = Prepare(sql, what);
    return Next(s, what) ? sqlite3_column_int64(*s, 0) : 0;
  }

  // The connection as every event file is used: exclusive (no -shm file, no other writer), WAL,
  // every commit synced, foreign keys checked, a schema from the file trusted with nothing.
  void Configure(const std::string& what) {
    // A text or blob longer than kMaxValueBytes fails to bind or read with SQLITE_TOOBIG, which
    // Fail reports through its last case.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // A connection that holds the lock is waited for up to 1000 ms before SQLITE_BUSY is returned.
    sqlite3_busy_timeout(db, 1000);
    // Set before WAL is entered, so WAL is used without a shared-memory file, and the connection
    // keeps the lock once it has taken it.
    Exec("PRAGMA locking_mode = EXCLUSIVE", what);
    Exec("PRAGMA foreign_keys = ON", what);
    Exec("PRAGMA synchronous = FULL", what);
  }

  // SQLITE_OPEN_NOFOLLOW makes the open fail when the path is a symbolic link. Without
  // SQLITE_OPEN_CREATE the open also fails when the file is gone.
  sqlite3* OpenDb(int flags) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
      const std::string detail = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
      // A failed open may still return a handle that holds the message. It is closed here;
      // close_v2 of a null handle does nothing.
      sqlite3_close_v2(handle);
      throw EventError("The event file " + path + " could not be opened (" + detail + ").");
    }
    return handle;
  }
};

namespace {

// Returns the part before the last slash. a/b/e.db gives a/b, /e.db gives /, and e.db with no
// slash gives the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The event's log (<event>-wal) is made beside it.
void CheckFolderWritable(const std::string& path) {
  // access() checks with the real user and group ids. Both write and search rights on the folder
  // are needed to add and remove files there.
  const std::string folder = FolderOf(path);
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    throw EventError("The folder " + folder + " of the event file " + path +
                     " cannot be written (" + std::strerror(error) + "). It was not opened.");
  }
}

// An existing event file, looked at before SQLite touches it: everything that would make us
// refuse it is found here, so a refused file is never written to (SQLite would add a -wal file
// and could roll back a journal into the file).
void CheckExisting(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so a link is seen as a link and not through its target.
  if (lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) throw EventError("The event file " + path + " does not exist.");
    throw EventError("The event file " + path + " cannot be read (" + std::strerror(error) + ").");
  }
  if (S_ISLNK(st.st_mode)) {
    throw EventError(path +
                     " is a symbolic link. An event is opened only from the file itself, never "
                     "through a link. It was not opened.");
  }
  if (!S_ISREG(st.st_mode)) {
    throw EventError(path + " is " + KindText(static_cast<int>(st.st_mode)) +
                     ", not an event file. It was not opened.");
  }
  // SQLite opens its log and journal beside the file by name: a link or a pipe there would be
  // followed or block.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    struct stat beside {};
    if (lstat((path + suffix).c_str(), &beside) == 0 && !S_ISREG(beside.st_mode)) {
      throw EventError(path + suffix + " beside the event file is " +
                       (S_ISLNK(beside.st_mode) ? std::string("a symbolic link")
                                                : KindText(static_cast<int>(beside.st_mode))) +
                       ", not the event's own log. The event was not opened.");
    }
  }
  // O_NONBLOCK keeps the open from waiting if a FIFO has been put in place since the lstat, and
  // O_NOFOLLOW refuses a link put there.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EventError("The event file " + path + " cannot be read (" + std::strerror(error) +
                     "). It was not opened.");
  }
  std::array<unsigned char, 100> header{};
  struct stat opened {};
  // A matching device and inode show that the file opened is the one lstat checked, not one
  // swapped in between.
  const bool sameFile = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                        opened.st_ino == st.st_ino && S_ISREG(opened.st_mode);
  const ssize_t got = sameFile ? pread(fd, header.data(), header.size(), 0) : -1;
  // Closed before SQLite opens the file: closing any descriptor of a file drops the process's
  // POSIX locks on it, SQLite's included.
  close(fd);
  if (!sameFile) throw EventError(path + " changed while it was opened. It was not opened.");
  const std::string notOurs = "The file " + path +
                              " is not a Zelvora event file, or it is damaged beyond reading. "
                              "It was not opened.";
  // sizeof counts the closing zero, so the comparison covers the header's first 16 bytes, the zero
  // included.
  static constexpr char kMagic[] = "SQLite format 3";  // with its zero byte: 16 bytes
  if (got != static_cast<ssize_t>(header.size()) ||
      std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) {
    throw EventError(notOurs);
  }
  // The page size is the 2-byte field at offset 16, where a stored value of 1 means 65536.
  std::uint32_t pageSize = BigEndian(&header[16], 2);
  if (pageSize == 1) pageSize = 65536;
  // The 4-byte fields at 68 and 60 hold application_id and user_version, the marks that Create
  // writes and Open later reads back through SQLite.
  const std::uint32_t appId = BigEndian(&header[68], 4);
  const std::uint32_t format = BigEndian(&header[60], 4);
  // A valid page size is a power of two from 512 to 65536: 4096 & 4095 is 0 and passes, while 3000
  // & 2999 is not 0 and fails. Byte 19, the read version, is refused above 2.
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 || header[19] > 2) {
    throw EventError(notOurs);
  }
  if (appId != static_cast<std::uint32_t>(EventFile::kApplicationId)) {
    throw EventError("The file " + path +
                     " belongs to another program: it is a database, but not a Zelvora event. "
                     "It was not opened.");
  }
  // Only a newer format is refused here. Format 0 is left to the check that runs after SQLite has
  // opened the file.
  if (format > static_cast<std::uint32_t>(EventFile::kFormat)) {
    throw EventError("The event file " + path +
                     " was written by a newer version of Zelvora (format " +
                     std::to_string(format) + "); this version reads format " +
                     std::to_string(EventFile::kFormat) + ". It was not opened.");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The page count at offset 28 is trusted only when the change counter at 24 equals the
  // version-valid-for number at 92. Example: 10 pages of 4096 bytes need a size that is a multiple
  // of 4096 and at least 40960 bytes.
  const std::uint32_t pages = BigEndian(&header[28], 4);
  const bool pagesValid = BigEndian(&header[24], 4) == BigEndian(&header[92], 4) && pages != 0;
  if (size % pageSize != 0 || (pagesValid && size < std::uint64_t{pages} * pageSize)) {
    throw EventError("The event file " + path +
                     " is damaged: it is shorter than it says (cut off). It was not opened and "
                     "has not been changed.");
  }
  // Read-only is refused rather than opened read-only: the timekeeper must know that runs timed
  // now would not be kept. The mode bits count for root too, who could write anyway.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0) {
    throw EventError("The event file " + path +
                     " is read-only: runs timed now could not be kept in it. It was not "
                     "opened; make it writable, or create a new event.");
  }
  // Checked last. A writable file in a folder where the -wal file cannot be made still could not
  // keep runs.
  CheckFolderWritable(path);
}

}  // namespace

EventFile::EventFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventFile::~EventFile() = default;

// Makes a new, empty event at path holding title and the creation time, locked for me. It refuses
// any existing entry at path, even a dangling link, since lstat succeeds on the link itself. It
// also refuses a leftover -wal or -journal file, which could be taken as the new file's own.
std::unique_ptr<EventFile> EventFile::Create(const std::string& path, const std::string& title,
                                             const EventHolder& me) {
  CheckText(title, EventLimits::kTitle, "The event's title");
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    throw EventError(path +
                     " already exists. A new event is never written over an existing "
                     "file; choose another name.");
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    if (lstat((path + suffix).c_str(), &st) == 0) {
      throw EventError(path + suffix +
                       " is left over from an earlier file of that name. A new event is not made "
                       "beside it; choose another name.");
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // The lock is taken before the file is made. A throw from here or from open below never reaches
  // the try block, so nothing at path is removed.
  impl->lock = std::make_unique<EventLock>(path, me);
  // O_EXCL | O_NOFOLLOW: made here, never an existing file nor a link's target.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    throw EventError("The event file " + path + " could not be made (" + std::strerror(error) +
                     ").");
  }
  struct stat made {};
  // The device and inode of the file just made. After SQLite opens the path they are compared
  // again, so the code is sure SQLite opened this file; the descriptor is closed first so that
  // SQLite's POSIX locks are not dropped by a later close.
  const bool statted = fstat(fd, &made) == 0;
  close(fd);
  try {
    if (!statted) throw EventError("The event file " + path + " could not be made.");
    impl->db = impl->OpenDb(SQLITE_OPEN_READWRITE);
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino) {
      throw EventError(path + " was replaced while the event was made. Nothing was made.");
    }
    const std::string what = "Making the event";
    impl->Configure(what);
    // The header's marks and the tables in one transaction, in the file itself (not only in the
    // WAL), so that a crash right after leaves a file that is ours or none.
    impl->Exec("PRAGMA journal_mode = DELETE", what);
    // With a DELETE journal the commit writes the pages into the file itself. WAL is switched on
    // only afterwards.
    impl->Exec("BEGIN IMMEDIATE", what);
    impl->Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str(), what);
    impl->Exec(("PRAGMA user_version = " + std::to_string(kFormat)).c_str(), what);
    impl->Exec(kSchema, what);
    // Applied straight after the format 1 schema, so a new file has the columns and tables of
    // format 2 from the start.
    impl->Exec(kUpgradeTo2, what);
    impl->SetMeta("title", title, what);
    impl->SetMeta("created", NowUtc(), what);
    impl->Exec("COMMIT", what);
    impl->Exec("PRAGMA journal_mode = WAL", what);
    // The new name in its folder is on disk too.
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is passed over; the event itself is already committed.
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  } catch (...) {
    // Everything is released by hand and db is set to null, so ~Impl, which runs when impl goes,
    // does not finalize or close twice.
    for (auto& [sql, s] : impl->statements) sqlite3_finalize(s);
    impl->statements.clear();
    if (impl->db != nullptr) sqlite3_close_v2(impl->db);
    impl->db = nullptr;
    // Removes the file that this call made with O_EXCL, and any log SQLite made beside it, so a
    // failed Create leaves no half-made event behind.
    for (const char* suffix : {"", "-wal", "-journal"}) unlink((path + suffix).c_str());
    throw;
  }
  return std::unique_ptr<EventFile>(new EventFile(std::move(impl)));
}

// Opens an existing event for writing under me's lock, refusing anything that is not a whole,
// writable event of a known format. hook, if set, receives Write's steps from the format upgrade
// on.
std::unique_ptr<EventFile> EventFile::Open(const std::string& path, const EventHolder& me,
                                           std::function<void(std::string_view step)> hook) {
  // Checked first, so a file that would be refused anyway is refused before any lock is sought.
  CheckExisting(path);
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->hook = std::move(hook);
  impl->lock = std::make_unique<EventLock>(path, me);
  // Checked again under the lock: the holder we waited for may have changed the file.
  CheckExisting(path);
  // From here on SQLite reads the file and any WAL beside it. A throw from this point closes the
  // connection, and releases the lock, as impl is destroyed.
  impl->db = impl->OpenDb(SQLITE_OPEN_READWRITE);
  const std::string what = "Opening the event";
  impl->Configure(what);
  // Read before anything is written: the marks as SQLite sees them (a WAL left by a crash
  // included), and every page checked.
  if (impl->ScalarInt("PRAGMA application_id", what) != kApplicationId) {
    throw EventError("The file " + path + " is not a Zelvora event file. It was not opened.");
  }
  const std::int64_t format = impl->ScalarInt("PRAGMA user_version", what);
  // A header that said format 0 passes CheckExisting but is refused here. So is a format that a
  // WAL has moved past kFormat.
  if (format > kFormat || format < 1) {
    throw EventError("The event file " + path + " has format " + std::to_string(format) +
                     "; this version reads format " + std::to_string(kFormat) +
                     ". It was not opened.");
  }
  {
    // quick_check returns the single row "ok" when it finds nothing wrong, and otherwise rows that
    // describe the problems. Only the first row is shown, cut to 200 characters.
    Statement s = impl->Prepare("PRAGMA quick_check", what);
    const std::string verdict = impl->Next(s, what) ? impl->ColumnText(s, 0) : "";
    if (verdict != "ok") {
      throw EventError("The event file " + path + " is damaged (" + verdict.substr(0, 200) +
                       "). It was not opened.");
    }
  }
  // Every statement the event uses, prepared now: a file with our marks but other tables is
  // refused here rather than at the first run (and before an upgrade writes to it).
  static constexpr const char* kTables1[] = {
      "SELECT key, value FROM meta",
      "SELECT id, bib, name, class, club FROM competitors",
      "SELECT id, number, name FROM rounds",
      "SELECT round_id, position, competitor_id FROM start_order",
      kSelectRuns,
      "SELECT id, kind, run_id, competitor_id, round_id, value, reason, at FROM corrections",
  };
  static constexpr const char* kTables2[] = {
      "SELECT id, number, name, discipline FROM rounds",
      "SELECT id, competitor_id, round_id, kind, hundredths, reason, at FROM judged",
  };
  // Prepared with sqlite3_prepare_v2 and finalized at once, not cached, because only compiling is
  // tested: a SELECT fails to compile when a table or column it names is missing. sqlite3_finalize
  // of a null statement does nothing.
  const auto checkTables = [&](const auto& tables) {
    for (const char* sql : tables) {
      sqlite3_stmt* s = nullptr;
      const int rc = sqlite3_prepare_v2(impl->db, sql, -1, &s, nullptr);
      sqlite3_finalize(s);
      if (rc != SQLITE_OK) {
        throw EventError("The event file " + path + " is damaged or not an event (" +
                         sqlite3_errmsg(impl->db) + "). It was not opened.");
      }
    }
  };
  checkTables(kTables1);
  // Format 1 files lack judged and rounds.discipline, so for them these tables are checked after
  // the upgrade.
  if (format >= 2) checkTables(kTables2);
  // Ours: WAL from here on (a no-op for a file made by Create).
  impl->Exec("PRAGMA journal_mode = WAL", what);
  // The upgrade runs once WAL is on and goes through Write, so the hook sees its steps and a
  // failure rolls it back. The tables it adds are checked afterwards.
  if (format == 1) {
    // One transaction: a crash leaves the file as it was, which upgrades at the next open.
    const std::string upgrade = "Bringing the event file up to format " + std::to_string(kFormat);
    impl->Write(upgrade, [&] {
      impl->Exec(kUpgradeTo2, upgrade);
      impl->Exec(("PRAGMA user_version = " + std::to_string(kFormat)).c_str(), upgrade);
      return 0;
    });
    checkTables(kTables2);
  }
  return std::unique_ptr<EventFile>(new EventFile(std::move(impl)));
}

std::string EventFile::Path() const {
  return impl_->path;
}

std::string EventFile::Title() const {
  return impl_->Meta("title");
}

// Replaces the hook for every later Write; an empty function turns the steps off.
void EventFile::SetStepHook(std::function<void(std::string_view step)> hook) {
  impl_->hook = std::move(hook);
}

namespace {
constexpr const char* kInsertCompetitor =
    "INSERT INTO competitors(bib, name, class, club) VALUES(?1, ?2, ?3, ?4)";
}  // namespace

// Sends one row through the batch path, so it gets the same checks and one transaction. The
// returned vector holds exactly one id here.
std::int64_t EventFile::AddCompetitor(const CompetitorRow& row) {
  return AddCompetitors({row}).front();
}

std::vector<std::int64_t> EventFile::AddCompetitors(const std::vector<CompetitorRow>& rows) {
  // Every row is checked before the transaction starts, so one bad row means none is saved.
  for (const auto& row : rows) CheckRow(row);
  const std::string what = "Adding competitors";
  // All rows go in one transaction: if any insert fails, none is kept. The ids come back in the
  // order of rows. An empty list gives an empty list, after an empty transaction.
  return impl_->Write(what, [&] {
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
      // The cached statement is taken again on each pass. The guard ends with the pass, which
      // resets the statement for the next row.
      Statement s = impl_->Prepare(kInsertCompetitor, what);
      impl_->Text(s, 1, row.bib);
      impl_->Text(s, 2, row.name);
      impl_->Text(s, 3, row.group);
      impl_->Text(s, 4, row.club);
      impl_->Run(s, what);
      ids.push_back(sqlite3_last_insert_rowid(impl_->db));
    }
    return ids;
  });
}

// Overwrites all four texts of competitor c.id.
void EventFile::UpdateCompetitor(const EventCompetitor& c) {
  CheckRow(c.row);
  const std::string what = "Changing the competitor";
  impl_->Write(what, [&] {
    Statement s = impl_->Prepare(
        "UPDATE competitors SET bib = ?2, name = ?3, class = ?4, club = ?5 WHERE id = ?1", what);
    impl_->Int(s, 1, c.id);
    impl_->Text(s, 2, c.row.bib);
    impl_->Text(s, 3, c.row.name);
    impl_->Text(s, 4, c.row.group);
    impl_->Text(s, 5, c.row.club);
    impl_->Run(s, what);
    // An id that matches no row changes nothing. The throw then rolls the transaction back.
    if (sqlite3_changes(impl_->db) != 1) {
      throw EventError("There is no competitor " + std::to_string(c.id) + " in the event " +
                       impl_->path + ". Nothing was saved.");
    }
    return 0;
  });
}

std::vector<EventCompetitor> EventFile::Competitors() const {
  const std::string what = "Reading the competitors";
  Statement s =
      impl_->Prepare("SELECT id, bib, name, class, club FROM competitors ORDER BY id", what);
  std::vector<EventCompetitor> out;
  while (impl_->Next(s, what)) {
    EventCompetitor c;
    c.id = sqlite3_column_int64(*s, 0);
    c.row.bib = impl_->ColumnText(s, 1);
    c.row.name = impl_->ColumnText(s, 2);
    c.row.group = impl_->ColumnText(s, 3);
    c.row.club = impl_->ColumnText(s, 4);
    out.push_back(std::move(c));
  }
  return out;
}

// Adds a round numbered after those already present and returns its id.
std::int64_t EventFile::AddRound(const std::string& name, Discipline d) {
  CheckText(name, EventLimits::kRoundName, "The round's name");
  // d is checked as an int, so a value cast from outside the enum's range is refused before
  // anything is written.
  if (!IsDiscipline(static_cast<int>(d))) {
    throw EventError("Unknown discipline (" + std::to_string(static_cast<int>(d)) +
                     "). Nothing was saved.");
  }
  const std::string what = "Adding the round";
  return impl_->Write(what, [&] {
    // The number is counted inside the insert, within the write transaction: with rounds 1 and 2
    // present, the new round gets 3. number is UNIQUE, so a count that equals a number already in
    // use fails the insert.
    Statement s = impl_->Prepare(
        "INSERT INTO rounds(number, name, discipline) "
        "VALUES((SELECT COUNT(*) + 1 FROM rounds), ?1, ?2)",
        what);
    impl_->Text(s, 1, name);
    impl_->Int(s, 2, static_cast<int>(d));
    impl_->Run(s, what);
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(impl_->db));
  });
}

// Rounds come back ordered by number. A discipline outside the known range is reported as a
// damaged file rather than cast.
std::vector<EventRound> EventFile::Rounds() const {
  const std::string what = "Reading the rounds";
  Statement s =
      impl_->Prepare("SELECT id, number, name, discipline FROM rounds ORDER BY number", what);
  std::vector<EventRound> out;
  while (impl_->Next(s, what)) {
    EventRound r;
    r.id = sqlite3_column_int64(*s, 0);
    r.number = sqlite3_column_int(*s, 1);
    r.name = impl_->ColumnText(s, 2);
    const std::int64_t d = sqlite3_column_int64(*s, 3);
    if (!IsDiscipline(d)) {
      throw EventError("The event file " + impl_->path + " is damaged: round " +
                       std::to_string(r.number) + " has an unknown discipline (" +
                       std::to_string(d) + ").");
    }
    r.discipline = static_cast<Discipline>(d);
    out.push_back(std::move(r));
  }
  return out;
}

void EventFile::SetStartOrder(std::int64_t roundId,
                              const std::vector<std::int64_t>& competitorIds) {
  // Duplicates are found through a set before any write: ids {7, 9, 7} give a set of 2 against 3
  // entries, and nothing is saved.
  if (std::set<std::int64_t>(competitorIds.begin(), competitorIds.end()).size() !=
      competitorIds.size()) {
    throw EventError("A start order names a competitor twice. Nothing was saved.");
  }
  const std::string what = "Saving the start order";
  impl_->Write(what, [&] {
    {
      // The round must exist even for an empty list, which only clears the order. Otherwise an
      // unknown round would pass unnoticed whenever there is nothing to insert.
      Statement s = impl_->Prepare("SELECT 1 FROM rounds WHERE id = ?1", what);
      impl_->Int(s, 1, roundId);
      if (!impl_->Next(s, what)) {
        throw EventError("There is no round " + std::to_string(roundId) + " in the event " +
                         impl_->path + ". Nothing was saved.");
      }
    }
    {
      // The old order is deleted and the new one written in the same transaction, so a failure
      // keeps the old order.
      Statement s = impl_->Prepare("DELETE FROM start_order WHERE round_id = ?1", what);
      impl_->Int(s, 1, roundId);
      impl_->Run(s, what);
    }
    // Positions run from 1: the first id gets 1, the second 2. A competitor id that is not in
    // competitors fails its foreign key, and Fail reports it.
    std::int64_t position = 0;
    for (const std::int64_t id : competitorIds) {
      Statement s = impl_->Prepare(
          "INSERT INTO start_order(round_id, position, competitor_id) VALUES(?1, ?2, ?3)", what);
      impl_->Int(s, 1, roundId);
      impl_->Int(s, 2, ++position);
      impl_->Int(s, 3, id);
      impl_->Run(s, what);
    }
    return 0;
  });
}

// A round with no start order, or a round that does not exist, gives an empty list.
std::vector<std::int64_t> EventFile::StartOrder(std::int64_t roundId) const {
  const std::string what = "Reading the start order";
  Statement s = impl_->Prepare(
      "SELECT competitor_id FROM start_order WHERE round_id = ?1 ORDER BY position", what);
  impl_->Int(s, 1, roundId);
  std::vector<std::int64_t> out;
  while (impl_->Next(s, what)) out.push_back(sqlite3_column_int64(*s, 0));
  return out;
}

// 0 means no round and is stored without a lookup; any other id must name a round.
void EventFile::SetCurrentRound(std::int64_t roundId) {
  const std::string what = "Choosing the round";
  impl_->Write(what, [&] {
    if (roundId != 0) {
      Statement s = impl_->Prepare("SELECT 1 FROM rounds WHERE id = ?1", what);
      impl_->Int(s, 1, roundId);
      if (!impl_->Next(s, what)) {
        throw EventError("There is no round " + std::to_string(roundId) + " in the event " +
                         impl_->path + ". Nothing was saved.");
      }
    }
    // Stored as decimal text in meta; CurrentRound parses it back.
    impl_->SetMeta("current_round", std::to_string(roundId), what);
    return 0;
  });
}

// Reads back what SetCurrentRound stored. strtoll must consume the whole text: "12" gives 12,
// while an absent key, "12x" or "-3" each give 0, meaning no round.
std::int64_t EventFile::CurrentRound() const {
  const std::string text = impl_->Meta("current_round");
  char* end = nullptr;
  const long long id = std::strtoll(text.c_str(), &end, 10);
  return (text.empty() || *end != '\0' || id < 0) ? 0 : id;
}

// Saves a run once per session key and number. A second call with the same pair returns the first
// run's id and writes nothing; the other fields are not compared.
std::int64_t EventFile::AddRun(const EventRun& run) {
  CheckText(run.sessionKey, EventLimits::kSessionKey, "The run's session key");
  CheckText(run.name, EventLimits::kName, "The run's name");
  CheckText(run.remark, EventLimits::kRemark, "The run's remark");
  const std::string what = "Saving the run";
  return impl_->Write(what, [&]() -> std::int64_t {
    {
      // The guard ends with this block, which resets the SELECT before the insert below.
      Statement s =
          impl_->Prepare("SELECT id FROM runs WHERE session_key = ?1 AND number = ?2", what);
      impl_->Text(s, 1, run.sessionKey);
      impl_->Int(s, 2, run.number);
      if (impl_->Next(s, what)) return sqlite3_column_int64(*s, 0);
    }
    Statement s = impl_->Prepare(
        "INSERT INTO runs(session_key, number, round_id, competitor_id, time_ms, penalty_ms, "
        "distance, missed, timed_out, name, remark, stamp) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        what);
    impl_->Text(s, 1, run.sessionKey);
    impl_->Int(s, 2, run.number);
    // Id binds 0 as NULL, so a run may have no round or no competitor. A non-zero id must exist,
    // or the foreign key fails.
    impl_->Id(s, 3, run.roundId);
    impl_->Id(s, 4, run.competitorId);
    impl_->Int(s, 5, run.timeMs);
    impl_->Int(s, 6, run.penaltyMs);
    impl_->Int(s, 7, run.distance);
    impl_->Int(s, 8, run.missed ? 1 : 0);
    impl_->Int(s, 9, run.timedOut ? 1 : 0);
    impl_->Text(s, 10, run.name);
    impl_->Text(s, 11, run.remark);
    // Bound directly, since Impl has no helper for doubles.
    sqlite3_bind_double(*s, 12, run.stamp);
    impl_->Run(s, what);
    return sqlite3_last_insert_rowid(impl_->db);
  });
}

// Returns the run saved under sessionKey and number, or nothing when there is none.
std::optional<EventRun> EventFile::FindRun(const std::string& sessionKey,
                                           std::int32_t number) const {
  const std::string what = "Reading the run";
  Statement s = impl_->Prepare(kFindRun, what);
  impl_->Text(s, 1, sessionKey);
  impl_->Int(s, 2, number);
  if (!impl_->Next(s, what)) return std::nullopt;
  return impl_->ReadRun(s);
}

// Every run, in id order.
std::vector<EventRun> EventFile::Runs() const {
  const std::string what = "Reading the runs";
  Statement s = impl_->Prepare(kRunsInOrder, what);
  std::vector<EventRun> out;
  while (impl_->Next(s, what)) out.push_back(impl_->ReadRun(s));
  return out;
}

// As in UpdateCompetitor, an unknown run changes no row, and the throw rolls the transaction back.
void EventFile::SetRemark(std::int64_t runId, const std::string& remark) {
  CheckText(remark, EventLimits::kRemark, "The run's remark");
  const std::string what = "Saving the remark";
  impl_->Write(what, [&] {
    Statement s = impl_->Prepare("UPDATE runs SET remark = ?2 WHERE id = ?1", what);
    impl_->Int(s, 1, runId);
    impl_->Text(s, 2, remark);
    impl_->Run(s, what);
    if (sqlite3_changes(impl_->db) != 1) {
      throw EventError("There is no run " + std::to_string(runId) + " in the event " + impl_->path +
                       ". Nothing was saved.");
    }
    return 0;
  });
}

// Checks a correction fully before writing: its texts, the shape of its time, its kind, and the
// references its kind needs. It then inserts the correction and returns its id.
std::int64_t EventFile::AddCorrection(const EventCorrection& c) {
  CheckText(c.reason, EventLimits::kReason, "The correction's reason");
  CheckText(c.at, EventLimits::kAt, "The correction's time");
  // An empty time is allowed; it is replaced by the current time at insert.
  if (!c.at.empty() && !IsUtcStamp(c.at)) {
    throw EventError("The correction's time \"" + c.at +
                     "\" is not a UTC time like 2026-05-01T12:30:00.000Z. Nothing was saved.");
  }
  const int kind = static_cast<int>(c.kind);
  // The valid kinds are the range from Competitor to Status.
  if (kind < static_cast<int>(CorrectionKind::Competitor) ||
      kind > static_cast<int>(CorrectionKind::Status)) {
    throw EventError("Unknown kind of correction (" + std::to_string(kind) +
                     "). Nothing was saved.");
  }
  // A Status correction needs a competitor, a round and a status value from None to Dnf. Every
  // other kind needs the run it corrects.
  if (c.kind == CorrectionKind::Status) {
    if (c.competitorId == 0 || c.roundId == 0 || c.value < static_cast<int>(EventStatus::None) ||
        c.value > static_cast<int>(EventStatus::Dnf)) {
      throw EventError(
          "A DNS/DNF correction needs a competitor, a round and a status. Nothing "
          "was saved.");
    }
  } else if (c.runId == 0) {
    throw EventError("A correction of a run needs the run. Nothing was saved.");
  }
  const std::string what = "Saving the correction";
  return impl_->Write(what, [&] {
    Statement s = impl_->Prepare(
        "INSERT INTO corrections(kind, run_id, competitor_id, round_id, value, reason, at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        what);
    impl_->Int(s, 1, kind);
    // Zero references bind as NULL, so a Status correction has no run and a run correction may
    // leave competitor and round unset. Non-zero references must exist.
    impl_->Id(s, 2, c.runId);
    impl_->Id(s, 3, c.competitorId);
    impl_->Id(s, 4, c.roundId);
    impl_->Int(s, 5, c.value);
    impl_->Text(s, 6, c.reason);
    impl_->Text(s, 7, c.at.empty() ? NowUtc() : c.at);
    impl_->Run(s, what);
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(impl_->db));
  });
}

// Every correction as stored, in id order.
std::vector<EventCorrection> EventFile::Corrections() const {
  const std::string what = "Reading the corrections";
  Statement s = impl_->Prepare(
      "SELECT id, kind, run_id, competitor_id, round_id, value, reason, at FROM corrections "
      "ORDER BY id",
      what);
  std::vector<EventCorrection> out;
  while (impl_->Next(s, what)) {
    EventCorrection c;
    c.id = sqlite3_column_int64(*s, 0);
    c.kind = static_cast<CorrectionKind>(sqlite3_column_int(*s, 1));
    c.runId = sqlite3_column_int64(*s, 2);
    c.competitorId = sqlite3_column_int64(*s, 3);
    c.roundId = sqlite3_column_int64(*s, 4);
    c.value = sqlite3_column_int64(*s, 5);
    c.reason = impl_->ColumnText(s, 6);
    c.at = impl_->ColumnText(s, 7);
    out.push_back(std::move(c));
  }
  return out;
}

// Checks and saves one judge's entry for a competitor in a judged round, and returns its id.
std::int64_t EventFile::AddJudged(const JudgedEntry& e) {
  CheckText(e.reason, EventLimits::kReason, "The judge's reason");
  CheckText(e.at, EventLimits::kAt, "The judge's time");
  if (!e.at.empty() && !IsUtcStamp(e.at)) {
    throw EventError("The judge's time \"" + e.at +
                     "\" is not a UTC time like 2026-05-01T12:30:00.000Z. Nothing was saved.");
  }
  const int kind = static_cast<int>(e.kind);
  if (kind < static_cast<int>(JudgedKind::Result) || kind > static_cast<int>(JudgedKind::Cleared)) {
    throw EventError("Unknown kind of judge's entry (" + std::to_string(kind) +
                     "). Nothing was saved.");
  }
  // Only a Result carries a value, which must lie from 0 to kMaxJudged hundredths. Other kinds
  // store 0.
  if (e.kind == JudgedKind::Result && (e.hundredths < 0 || e.hundredths > kMaxJudged)) {
    throw EventError("The judge's value " + std::to_string(e.hundredths) +
                     " (hundredths) is out of range. Nothing was saved.");
  }
  const std::string what = "Saving the judge's entry";
  return impl_->Write(what, [&] {
    {
      // The round's discipline is read inside the transaction, so it cannot change between this
      // check and the insert. A round timed by the gates is refused.
      Statement s = impl_->Prepare("SELECT discipline FROM rounds WHERE id = ?1", what);
      impl_->Int(s, 1, e.roundId);
      if (!impl_->Next(s, what)) {
        throw EventError("There is no round " + std::to_string(e.roundId) + " in the event " +
                         impl_->path + ". Nothing was saved.");
      }
      const std::int64_t d = sqlite3_column_int64(*s, 0);
      if (!IsDiscipline(d) || !IsJudged(static_cast<Discipline>(d))) {
        throw EventError("Round " + std::to_string(e.roundId) +
                         " is timed by the gates, not judged. Nothing was saved.");
      }
    }
    Statement s = impl_->Prepare(
        "INSERT INTO judged(competitor_id, round_id, kind, hundredths, reason, at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
        what);
    // 0 binds as NULL, which NOT NULL refuses: a competitor is required.
    impl_->Id(s, 1, e.competitorId);
    impl_->Int(s, 2, e.roundId);
    impl_->Int(s, 3, kind);
    impl_->Int(s, 4, e.kind == JudgedKind::Result ? e.hundredths : 0);
    impl_->Text(s, 5, e.reason);
    impl_->Text(s, 6, e.at.empty() ? NowUtc() : e.at);
    impl_->Run(s, what);
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(impl_->db));
  });
}

// Every judge's entry, in id order. A kind or a value outside the range AddJudged accepts is
// reported as damage rather than returned.
std::vector<JudgedEntry> EventFile::Judged() const {
  const std::string what = "Reading the judge's entries";
  Statement s = impl_->Prepare(
      "SELECT id, competitor_id, round_id, kind, hundredths, reason, at FROM judged ORDER BY id",
      what);
  std::vector<JudgedEntry> out;
  while (impl_->Next(s, what)) {
    JudgedEntry e;
    e.id = sqlite3_column_int64(*s, 0);
    e.competitorId = sqlite3_column_int64(*s, 1);
    e.roundId = sqlite3_column_int64(*s, 2);
    const std::int64_t kind = sqlite3_column_int64(*s, 3);
    e.hundredths = sqlite3_column_int64(*s, 4);
    if (kind < static_cast<int>(JudgedKind::Result) ||
        kind > static_cast<int>(JudgedKind::Cleared) || e.hundredths < 0 ||
        e.hundredths > kMaxJudged) {
      throw EventError("The event file " + impl_->path + " is damaged: the judge's entry " +
                       std::to_string(e.id) + " cannot be read.");
    }
    e.kind = static_cast<JudgedKind>(kind);
    e.reason = impl_->ColumnText(s, 5);
    e.at = impl_->ColumnText(s, 6);
    out.push_back(std::move(e));
  }
  return out;
}

// Stores the text in meta under ProfileKey(d), replacing any earlier profile of that discipline.
void EventFile::SetProfileText(Discipline d, const std::string& text) {
  if (!IsDiscipline(static_cast<int>(d))) {
    throw EventError("Unknown discipline (" + std::to_string(static_cast<int>(d)) +
                     "). Nothing was saved.");
  }
  // kProfile bounds the text in bytes before the transaction starts, while kMaxValueBytes caps
  // what any read may return.
  CheckText(text, EventLimits::kProfile, "The rule profile");
  const std::string what = "Saving the rule profile";
  impl_->Write(what, [&] {
    impl_->SetMeta(ProfileKey(d), text, what);
    return 0;
  });
}

// An empty string when no profile for d has been saved.
std::string EventFile::ProfileText(Discipline d) const {
  return impl_->Meta(ProfileKey(d));
}

}  // namespace zelvora
