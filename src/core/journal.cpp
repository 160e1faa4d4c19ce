#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

#include "history.h"
#include "home_folder.h"
#include "safe_file.h"

namespace zelvora {

namespace {

// Entry format, one per line:  <fields separated by blanks> *<crc32 of what precedes " *">
//   H 1 <working folder> <started>                      header, first line
//   R <number> <timeMs> <penaltyMs> <distance> <missed> <timedOut> <stamp> <name> <remark>
//                                                        a run; a later R of the same number
//                                                        restates it whole
//   P <number> <penaltyMs>                              the run's penalty from now on
//   M <number> <remark>                                 the run's remark from now on
//   C <history file> <size> <crc32> <temporary name>    the close is writing the history
//   S <note> <lacking>                                  a result sink's note, 1 while that
//                                                        sink lacks some of the runs
//   F <number> <flags>                                  the run's marks from now on: 1 void,
//                                                        2 test; after its R when not 0
// Texts are "x" followed by their bytes in hex; the stamp is the bit pattern of the double.
// An empty line is no entry: it ends what a failed write left half done.
constexpr const char* kSuffix = ".journal";

// What a real session can produce: the longest run is far below a day, a penalty is a sum of
// positive steps, the distance is the track bar's (0 in Duo), the stamps lie within the calendar's
// range.
constexpr long long kMaxNumber = 100'000'000;
constexpr long long kMaxTimeMs = 24LL * 3600 * 1000;
constexpr long long kMaxPenaltyMs = std::numeric_limits<std::int32_t>::max();
constexpr long long kMinDistance = 0;  // Duo runs have none
constexpr long long kMaxDistance = 100;
constexpr TDateTime kFirstStamp = 2.0;        // 1 January 1900
constexpr TDateTime kLastStamp = 2958465.99;  // 31 December 9999

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unhex(std::string_view field, std::string& out) {
  if (field.empty() || field[0] != 'x' || field.size() % 2 == 0) return false;
  out.clear();
  for (std::size_t i = 1; i + 1 < field.size(); i += 2) {
    const int hi = HexDigit(field[i]);
    const int lo = HexDigit(field[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string StampField(TDateTime t) {
  std::uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

bool ParseStamp(std::string_view field, TDateTime& t) {
  if (field.size() != 16) return false;
  std::uint64_t bits = 0;
  for (char c : field) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    bits = bits * 16 + static_cast<unsigned>(d);
  }
  std::memcpy(&t, &bits, sizeof t);
  // NaN fails both comparisons.
  return t >= kFirstStamp && t <= kLastStamp;
}

std::string Seal(const std::string& body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " *%08x\n", Crc32(body));
  return body + crc;
}

// A run's marks; an R entry keeps the fields an older program reads, and F follows it.
int RunFlags(const TMeasurement& m) {
  return (m.IsVoid() ? 1 : 0) | (m.IsTest() ? 2 : 0);
}

std::string FlagsEntry(const TMeasurement& m) {
  return Seal("F " + std::to_string(m.GetNumber()) + ' ' + std::to_string(RunFlags(m)));
}

std::string RunEntryOnly(const TMeasurement& m) {
  std::ostringstream s;
  s << "R " << m.GetNumber() << ' ' << m.RawTimeMs() << ' ' << m.GetPenaltyMs() << ' '
    << m.RawDistance() << ' ' << (m.IsMissed() ? 1 : 0) << ' ' << (m.IsTimedOut() ? 1 : 0) << ' '
    << StampField(m.GetStamp()) << ' ' << Hex(m.GetName()) << ' ' << Hex(m.GetRemark());
  return Seal(s.str());
}

// The run whole: its R entry, and its marks when it has any.
std::string RunEntry(const TMeasurement& m) {
  std::string entry = RunEntryOnly(m);
  if (RunFlags(m) != 0) entry += FlagsEntry(m);
  return entry;
}

// A decimal number within [min, max], nothing else.
bool ToLong(std::string_view s, long long min, long long max, long long& v) {
  if (s.empty() || s.size() > 19) return false;
  const bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty()) return false;
  long long magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');  // at most 18 digits: no overflow
  }
  v = negative ? -magnitude : magnitude;
  return v >= min && v <= max;
}

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t j = line.find(' ', i);
    out.push_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// A run entry's fields, checked; nullptr when any is outside a real session's range.
std::unique_ptr<TMeasurement> ParseRun(const std::vector<std::string_view>& f) {
  long long number, time, penalty, distance, missed, timedOut;
  TDateTime stamp;
  std::string name, remark;
  if (!ToLong(f[1], 0, kMaxNumber, number) || !ToLong(f[2], 0, kMaxTimeMs, time) ||
      !ToLong(f[3], 0, kMaxPenaltyMs, penalty) ||
      !ToLong(f[4], kMinDistance, kMaxDistance, distance) || !ToLong(f[5], 0, 1, missed) ||
      !ToLong(f[6], 0, 1, timedOut) || (missed && timedOut) || !ParseStamp(f[7], stamp) ||
      !Unhex(f[8], name) || !Unhex(f[9], remark)) {
    return nullptr;
  }
  auto m = std::make_unique<TMeasurement>(static_cast<std::int32_t>(number),
                                          static_cast<std::int32_t>(time), stamp);
  m->SetDistance(static_cast<std::int32_t>(distance));
  m->RestoreRaw(static_cast<std::int32_t>(time), static_cast<std::int32_t>(penalty), missed != 0,
                timedOut != 0);
  m->SetName(std::move(name));
  m->SetRemark(std::move(remark));
  return m;
}

// The file at `note.path` is the one the close wrote: a regular file, not reached through a
// link, with the noted length and digest.
bool HistoryIntact(const Journal::HistoryNote& note) {
  const int fd = ::open(note.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string bytes;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == note.size && ReadAll(fd, bytes);
  ::close(fd);
  return same && bytes.size() == note.size && Crc32(bytes) == note.crc;
}

// The close's temporary file, if it has a name: only a hidden name beside the history file.
void RemoveTemporary(const Journal::HistoryNote& note) {
  const std::string& temp = note.temporary;
  const std::size_t slash = note.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : note.path.substr(0, slash + 1);
  if (temp.size() > folder.size() + 1 && temp.compare(0, folder.size(), folder) == 0 &&
      temp[folder.size()] == '.' && temp.find('/', folder.size()) == std::string::npos) {
    ::unlink(temp.c_str());
  }
}

// Writes `bytes` to a new file `path` that must not exist yet: never overwrites, never
// follows a link. Sets `taken` when the name is taken.
bool CreateNewFile(const std::string& path, const std::string& bytes, bool& taken,
                   std::string& error) {
  taken = false;
  try {
    NewFile file(path);
    file.Write(bytes);
    if (!file.LinkAs(path)) {
      taken = true;
      return false;
    }
    // The new name must be durable before the journal that it replaces goes.
    file.Finish();
    return true;
  } catch (const FileError& e) {
    error = e.what();
    return false;
  }
}

std::string SinkEntry(const std::string& note, bool lacking) {
  return Seal("S " + Hex(note) + (lacking ? " 1" : " 0"));
}

// Opens, locks (`lock`: LOCK_EX or LOCK_SH, never waiting) and reads the journal at `path`;
// -1 when it is not a journal to read now: not a regular file, too large, held by its running
// program, or gone meanwhile (another program starting at the same time may have recovered and
// removed it between the open and the lock: it must not be read as abandoned).
int OpenAbandoned(const std::string& path, int lock, std::string& bytes) {
  // Without blocking, and only a regular file: a FIFO of that name must not hang the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
      static_cast<std::uint64_t>(held.st_size) > kMaxJournalBytes ||
      ::flock(fd, lock | LOCK_NB) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev || !ReadAll(fd, bytes) ||
      bytes.size() > kMaxJournalBytes) {
    ::close(fd);  // kept for a later start rather than half read
    return -1;
  }
  return fd;
}

std::vector<std::string> JournalNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > std::strlen(kSuffix) &&
        name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string Journal::DefaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/zelvora";
  return HomeFolder() + "/.local/state/zelvora";
}

Journal::Journal(const std::string& directory, const std::string& workingFolder) {
  // Journals hold the day's names: the folder is the user's alone.
  std::error_code ignored;
  if (std::filesystem::create_directories(directory, ignored)) {
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  char name[96];
  std::snprintf(name, sizeof name, "/session-%ld-%lld%09ld", static_cast<long>(::getpid()),
                static_cast<long long>(ts.tv_sec), ts.tv_nsec);
  const std::string temp = directory + name + ".new";
  path_ = directory + name + kSuffix;
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) throw FileError("Cannot create file " + path_);
  // The lock tells a later start that this session is alive; the kernel drops it with the
  // process, however it ends. Taken before the file gets its final name.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
      !WriteAll(fd_, Seal("H 1 " + Hex(workingFolder) + ' ' + StampField(NowDateTime()))) ||
      ::fsync(fd_) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::close(fd_);
    ::unlink(temp.c_str());
    throw FileError("Cannot create file " + path_);
  }
  SyncFolderOf(path_);  // else a power cut could lose the journal's name with all it holds
  syncer_ = std::thread([this] { SyncLoop(); });
}

Journal::~Journal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (syncer_.joinable()) syncer_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Journal::SetHealthSink(std::function<void()> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  healthSink_ = std::move(sink);
}

void Journal::Failed(const std::string& what, int error) {
  std::function<void()> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    const std::string text = what + " " + path_ + ": " + std::strerror(error);
    if (text == error_) return;
    error_ = text;
    sink = healthSink_;
  }
  if (sink) sink();
}

bool Journal::Append(const std::string& entry, bool restatesAll) {
  // One write() per entry: with O_APPEND it lands whole in the page cache, which a killed
  // process cannot lose; only the sync to the disk is left to the thread.
  if (fd_ < 0 || !WriteAll(fd_, entry)) {
    Failed("Cannot write to the journal", fd_ < 0 ? EBADF : errno);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    if (restatesAll) {
      // Only a restatement that was written ends the failure, and in the same step as it names
      // the write whose sync brings the protection back: a sync finishing in between must not
      // take an older write for the end of the failure.
      failed_ = false;
      catchUpWrite_ = writes_;
    }
    dirty_ = true;
  }
  wake_.notify_one();
  return true;
}

void Journal::SyncLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return dirty_ || stop_; });
    if (dirty_) {
      dirty_ = false;
      const std::uint64_t covered = writes_;
      lock.unlock();
      const bool ok = ::fdatasync(fd_) == 0;
      const int error = errno;
      if (!ok) {
        // The kernel may have dropped what it could not write: everything is restated.
        Failed("Cannot sync the journal", error);
        lock.lock();
        continue;
      }
      lock.lock();
      // Protected again once the restatement after the last failure is on the disk.
      if (!failed_ && !error_.empty() && covered >= catchUpWrite_) {
        error_.clear();
        if (healthSink_) {
          const std::function<void()> sink = healthSink_;
          lock.unlock();
          sink();
          lock.lock();
        }
      }
      continue;  // entries that came during the sync get a sync of their own
    }
    if (stop_) return;
  }
}

std::string Journal::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool Journal::NeedsCatchUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void Journal::CatchUp(const std::vector<std::unique_ptr<TMeasurement>>& runs) {
  // The line break ends an entry that a failed write left half done, so that the first
  // restated run is not lost with it.
  std::string bytes = "\n";
  for (const auto& m : runs) bytes += RunEntry(*m);
  for (const auto& [note, lacking] : sinkNotes_) bytes += SinkEntry(note, lacking);
  Append(bytes, true);
}

void Journal::RunRecorded(const TMeasurement& m) {
  if (!NeedsCatchUp()) Append(RunEntry(m));
}

void Journal::PenaltyChanged(const TMeasurement& m) {
  if (!NeedsCatchUp()) {
    Append(Seal("P " + std::to_string(m.GetNumber()) + ' ' + std::to_string(m.GetPenaltyMs())));
  }
}

void Journal::RunCorrected(const TMeasurement& m) {
  // Restated whole in one write, its marks too (a reinstated run's go back to 0).
  if (!NeedsCatchUp()) Append(RunEntryOnly(m) + FlagsEntry(m));
}

void Journal::RemarkChanged(const TMeasurement& m) {
  if (!NeedsCatchUp())
    Append(Seal("M " + std::to_string(m.GetNumber()) + ' ' + Hex(m.GetRemark())));
}

bool Journal::NoteHistory(const HistoryNote& note) {
  if (NeedsCatchUp()) return false;
  if (!Append(Seal("C " + Hex(note.path) + ' ' + std::to_string(note.size) + ' ' +
                   std::to_string(note.crc) + ' ' + Hex(note.temporary)))) {
    return false;
  }
  // Here the caller waits for the disk: the note must be there before the name is.
  if (::fdatasync(fd_) != 0) {
    Failed("Cannot sync the journal", errno);
    return false;
  }
  return true;
}

void Journal::NoteSink(const std::string& note, bool lacking) {
  sinkNotes_[note] = lacking;
  if (!NeedsCatchUp()) Append(SinkEntry(note, lacking));
}

void Journal::Retire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (syncer_.joinable()) syncer_.join();
  bool lacking = false;
  for (const auto& [note, lacks] : sinkNotes_) lacking = lacking || lacks;
  if (lacking) {
    // The last entries must be on the disk: the next start sends the runs from them.
    if (fd_ >= 0) ::fdatasync(fd_);
  } else {
    ::unlink(path_.c_str());
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

JournalContents ReadJournal(std::string_view bytes) {
  JournalContents out;
  std::map<long long, std::size_t> byNumber;  // index into out.runs
  std::size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    const std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.damagedTail = true;  // the last entry was cut short
      break;
    }
    const std::string_view line = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty() && !first) continue;
    const std::size_t star = line.rfind(" *");
    char crc[16];
    const std::string_view body = line.substr(0, star == std::string_view::npos ? 0 : star);
    std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
    if (star == std::string_view::npos || line.substr(star + 2) != crc) {
      // A damaged entry in the middle (a block lost by the disk) costs only itself: the
      // entries after it are whole and are kept.
      out.damagedTail = true;
      if (first) return out;
      continue;
    }
    const std::vector<std::string_view> f = Split(body);
    if (first) {
      long long version = 0;
      if (f.size() != 4 || f[0] != "H" || !ToLong(f[1], 1, 1, version) ||
          !Unhex(f[2], out.workingFolder) || out.workingFolder.find('\0') != std::string::npos ||
          !ParseStamp(f[3], out.started)) {
        return out;
      }
      out.valid = true;
      first = false;
      continue;
    }
    // A checksum over no fields at all is no entry of ours.
    if (f.empty()) {
      out.damagedTail = true;
      continue;
    }
    bool skipped = true;
    if (f[0] == "C" && f.size() == 5) {
      Journal::HistoryNote note;
      long long size = 0, digest = 0;
      if (Unhex(f[1], note.path) && ToLong(f[2], 0, kMaxJournalBytes * 16LL, size) &&
          ToLong(f[3], 0, 0xFFFFFFFFLL, digest) && Unhex(f[4], note.temporary) &&
          !note.path.empty() && note.path.find('\0') == std::string::npos &&
          note.temporary.find('\0') == std::string::npos) {
        note.size = static_cast<std::uint64_t>(size);
        note.crc = static_cast<std::uint32_t>(digest);
        out.history = std::move(note);
        skipped = false;
      }
    } else if (f[0] == "R" && f.size() == 10) {
      if (std::unique_ptr<TMeasurement> m = ParseRun(f)) {
        const auto [it, added] = byNumber.emplace(m->GetNumber(), out.runs.size());
        if (added) {
          out.runs.push_back(std::move(m));
        } else {
          out.runs[it->second] = std::move(m);  // restated after a failure
        }
        skipped = false;
      }
    } else if (f[0] == "P" && f.size() == 3) {
      long long number = 0, penalty = 0;
      if (ToLong(f[1], 0, kMaxNumber, number) && ToLong(f[2], 0, kMaxPenaltyMs, penalty)) {
        if (auto it = byNumber.find(number); it != byNumber.end()) {
          TMeasurement& m = *out.runs[it->second];
          m.RestoreRaw(m.RawTimeMs(), static_cast<std::int32_t>(penalty), m.IsMissed(),
                       m.IsTimedOut());
        }
        skipped = false;
      }
    } else if (f[0] == "S" && f.size() == 3) {
      std::string note;
      long long lacking = 0;
      if (Unhex(f[1], note) && !note.empty() && ToLong(f[2], 0, 1, lacking)) {
        out.sinkNotes[note] = lacking != 0;
        skipped = false;
      }
    } else if (f[0] == "F" && f.size() == 3) {
      long long number = 0, flags = 0;
      if (ToLong(f[1], 0, kMaxNumber, number) && ToLong(f[2], 0, 3, flags)) {
        if (auto it = byNumber.find(number); it != byNumber.end()) {
          out.runs[it->second]->SetVoid((flags & 1) != 0);
          out.runs[it->second]->SetTest((flags & 2) != 0);
        }
        skipped = false;
      }
    } else if (f[0] == "M" && f.size() == 3) {
      long long number = 0;
      std::string remark;
      if (ToLong(f[1], 0, kMaxNumber, number) && Unhex(f[2], remark)) {
        if (auto it = byNumber.find(number); it != byNumber.end()) {
          out.runs[it->second]->SetRemark(std::move(remark));
        }
        skipped = false;
      }
    }
    if (skipped) {
      out.damagedTail = true;
      continue;
    }
    // A change after the note means the session went on: the noted file is not all of it.
    // A sink's note is no change of the runs.
    if (f[0] != "C" && f[0] != "S") out.history.reset();
  }
  // A run whose first entry was lost to a failure comes back with the restatement, later in
  // the file than the runs after it.
  std::stable_sort(out.runs.begin(), out.runs.end(),
                   [](const auto& a, const auto& b) { return a->GetNumber() < b->GetNumber(); });
  return out;
}

std::vector<Recovery> RecoverAbandonedJournals(const std::string& directory,
                                               const std::string& separator,
                                               const LocaleSeparators& locale) {
  std::vector<Recovery> done;
  const std::string prefix = directory + "/";
  for (const std::string& name : JournalNames(directory)) {
    const std::string path = prefix + name;
    std::string bytes;
    const int fd = OpenAbandoned(path, LOCK_EX, bytes);
    if (fd < 0) continue;
    Recovery r;
    r.journal = path;
    JournalContents contents = ReadJournal(bytes);
    if (!contents.valid || contents.runs.empty()) {
      // Not even its header reached the disk, or the session recorded no run (a program
      // stopped right after its start): nothing to recover, nothing to tell.
      ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    r.runs = contents.runs.size();
    if (contents.history) {
      RemoveTemporary(*contents.history);
      if (HistoryIntact(*contents.history)) {
        // The close wrote the history and was stopped before it removed the journal.
        r.historyFile = contents.history->path;
        r.alreadySaved = true;
        ::unlink(path.c_str());
        SyncFolderOf(path);
        ::close(fd);
        done.push_back(std::move(r));
        continue;
      }
    }
    const std::string text = HistoryText(ArchiveAll(contents.runs, separator, locale));
    const std::string folder = contents.workingFolder.empty() ? "." : contents.workingFolder;
    const std::string stem =
        folder + "/recovered_" + FormatDateTime("dd_mm_yyyy_hh_nn_ss", contents.started, locale);
    for (int attempt = 1; attempt < 1000; ++attempt) {
      const std::string candidate =
          stem + (attempt == 1 ? "" : "_" + std::to_string(attempt)) + ".history";
      bool taken = false;
      std::string error;
      if (CreateNewFile(candidate, text, taken, error)) {
        r.historyFile = candidate;
        r.error.clear();
        break;
      }
      if (!taken) {
        r.error = error;
        break;
      }
      // An earlier start wrote this very file and was stopped before it could remove the
      // journal: the runs are safe already, and a second copy would count them twice.
      if (HistoryIntact({candidate, text.size(), Crc32(text), {}})) {
        r.historyFile = candidate;
        break;
      }
    }
    if (!r.historyFile.empty()) {
      ::unlink(path.c_str());
      SyncFolderOf(path);
    }
    ::close(fd);
    done.push_back(std::move(r));
  }
  return done;
}

HeldJournal::HeldJournal(std::string path, int fd, JournalContents contents)
    : path_(std::move(path)), fd_(fd), contents_(std::move(contents)) {}

HeldJournal::~HeldJournal() {
  if (fd_ >= 0) ::close(fd_);
}

HeldJournal::HeldJournal(HeldJournal&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), contents_(std::move(other.contents_)) {
  other.fd_ = -1;
}

HeldJournal& HeldJournal::operator=(HeldJournal&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    contents_ = std::move(other.contents_);
    other.fd_ = -1;
  }
  return *this;
}

std::vector<HeldJournal> ReadAbandonedJournals(const std::string& directory) {
  std::vector<HeldJournal> held;
  const std::string prefix = directory + "/";
  for (const std::string& name : JournalNames(directory)) {
    const std::string path = prefix + name;
    std::string bytes;
    // Shared: a recovery, which takes the lock alone, passes it by meanwhile.
    const int fd = OpenAbandoned(path, LOCK_SH, bytes);
    if (fd < 0) continue;
    JournalContents contents = ReadJournal(bytes);
    if (!contents.valid) {
      ::close(fd);
      continue;
    }
    held.emplace_back(path, fd, std::move(contents));
  }
  std::stable_sort(held.begin(), held.end(), [](const HeldJournal& a, const HeldJournal& b) {
    return a.Contents().started < b.Contents().started;
  });
  return held;
}

HistoryCommit::HistoryCommit(RunLog* log, std::string path, std::string bytes)
    : log_(log), path_(std::move(path)), bytes_(std::move(bytes)) {}

void HistoryCommit::Create() {
  file_ = std::make_unique<NewFile>(path_);
}

void HistoryCommit::Note() {
  if (log_) log_->NoteHistory({path_, bytes_.size(), Crc32(bytes_), file_->TemporaryPath()});
}

void HistoryCommit::Write() {
  file_->Write(bytes_);
}

void HistoryCommit::Link() {
  if (!file_->LinkAs(path_)) throw FileError("Cannot create file " + path_);
}

void HistoryCommit::Finish() {
  file_->Finish();
  file_.reset();
}

void HistoryCommit::Run() {
  Create();
  Note();
  Write();
  Link();
  Finish();
}

}  // namespace zelvora
