#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "history.h"
#include "safe_file.h"

namespace zelvora {

namespace {

// Entry format, one per line:  <fields separated by blanks> *<crc32 of what precedes " *">
//   H 1 <working folder> <started>                      header, first line
//   R <number> <timeMs> <penaltyMs> <distance> <missed> <timedOut> <stamp> <name> <remark>
//   P <number> <penaltyMs>                              the run's penalty from now on
//   M <number> <remark>                                 the run's remark from now on
// Texts are "x" followed by their bytes in hex; the stamp is the bit pattern of the double.
constexpr const char* kSuffix = ".journal";

std::uint32_t Crc32(const std::string& s) {
  static std::uint32_t table[256];
  static bool ready = [] {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool Unhex(const std::string& field, std::string& out) {
  if (field.empty() || field[0] != 'x' || field.size() % 2 == 0) return false;
  out.clear();
  for (std::size_t i = 1; i + 1 < field.size(); i += 2) {
    char pair[3] = {field[i], field[i + 1], 0};
    char* end = nullptr;
    const long v = std::strtol(pair, &end, 16);
    if (end != pair + 2) return false;
    out.push_back(static_cast<char>(v));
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

bool ParseStamp(const std::string& field, TDateTime& t) {
  if (field.size() != 16) return false;
  char* end = nullptr;
  const unsigned long long bits = std::strtoull(field.c_str(), &end, 16);
  if (end != field.c_str() + 16) return false;
  const std::uint64_t b = bits;
  std::memcpy(&t, &b, sizeof t);
  return true;
}

std::string Seal(const std::string& body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " *%08x\n", Crc32(body));
  return body + crc;
}

std::string RunEntry(const TMeasurement& m) {
  std::ostringstream s;
  s << "R " << m.GetNumber() << ' ' << m.RawTimeMs() << ' ' << m.GetPenaltyMs() << ' '
    << m.RawDistance() << ' ' << (m.IsMissed() ? 1 : 0) << ' ' << (m.IsTimedOut() ? 1 : 0) << ' '
    << StampField(m.GetStamp()) << ' ' << Hex(m.GetName()) << ' ' << Hex(m.GetRemark());
  return Seal(s.str());
}

bool ToLong(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end == s.c_str() + s.size();
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t j = line.find(' ', i);
    out.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  if (!ReadAll(fd, bytes)) bytes.clear();
  ::close(fd);
  return bytes;
}

// Writes `bytes` to a new file `path` that must not exist yet: never overwrites.
bool CreateNewFile(const std::string& path, const std::string& bytes, std::string& error) {
  // A name of this process's own: a temporary file left by a recovery that was cut short
  // must not block the next one.
  const std::string temp = path + ".part" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "Cannot create file " + path;
    return false;
  }
  const bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  // link() refuses an existing name, so a file that appeared meanwhile is left alone.
  const bool linked = ok && ::link(temp.c_str(), path.c_str()) == 0;
  const int linkErr = errno;
  ::unlink(temp.c_str());
  if (!ok) error = "Stream write error";
  if (ok && !linked) error = linkErr == EEXIST ? "exists" : "Cannot create file " + path;
  // The new name must be durable before the journal that it replaces goes.
  if (linked) SyncFolderOf(path);
  return linked;
}

}  // namespace

std::string Journal::DefaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/zelvora";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state/zelvora";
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

void Journal::Append(const std::string& entry) {
  // One write() per entry: with O_APPEND it lands whole in the page cache, which a killed
  // process cannot lose; only the sync to the disk is left to the thread.
  const bool ok = WriteAll(fd_, entry);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) error_ = std::string("Journal write failed: ") + std::strerror(errno);
    dirty_ = true;
  }
  wake_.notify_one();
}

void Journal::SyncLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return dirty_ || stop_; });
    if (dirty_) {
      dirty_ = false;
      lock.unlock();
      const bool ok = ::fdatasync(fd_) == 0;
      lock.lock();
      if (!ok) error_ = std::string("Journal sync failed: ") + std::strerror(errno);
      continue;  // entries that came during the sync get a sync of their own
    }
    if (stop_) return;
  }
}

std::string Journal::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void Journal::RunRecorded(const TMeasurement& m) {
  Append(RunEntry(m));
}

void Journal::PenaltyChanged(const TMeasurement& m) {
  Append(Seal("P " + std::to_string(m.GetNumber()) + ' ' + std::to_string(m.GetPenaltyMs())));
}

void Journal::RemarkChanged(const TMeasurement& m) {
  Append(Seal("M " + std::to_string(m.GetNumber()) + ' ' + Hex(m.GetRemark())));
}

void Journal::Retire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (syncer_.joinable()) syncer_.join();
  ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

JournalContents ReadJournal(const std::string& bytes) {
  JournalContents out;
  std::map<long long, TMeasurement*> byNumber;
  std::size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    const std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) {
      out.damagedTail = true;  // the last entry was cut short
      break;
    }
    const std::string line = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    const std::size_t star = line.rfind(" *");
    char crc[16];
    const std::string body = line.substr(0, star == std::string::npos ? 0 : star);
    std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
    if (star == std::string::npos || line.compare(star + 2, std::string::npos, crc) != 0) {
      // A damaged entry in the middle (a block lost by the disk) costs only itself: the
      // entries after it are whole and are kept.
      out.damagedTail = true;
      if (first) return out;
      continue;
    }
    const std::vector<std::string> f = Split(body);
    if (first) {
      if (f.size() != 4 || f[0] != "H" || !Unhex(f[2], out.workingFolder) ||
          !ParseStamp(f[3], out.started)) {
        return out;
      }
      out.valid = true;
      first = false;
      continue;
    }
    long long number = 0;
    if (f.size() < 2 || !ToLong(f[1], number)) continue;
    if (f[0] == "R" && f.size() == 10) {
      long long time, penalty, distance, missed, timedOut;
      TDateTime stamp;
      std::string name, remark;
      if (!ToLong(f[2], time) || !ToLong(f[3], penalty) || !ToLong(f[4], distance) ||
          !ToLong(f[5], missed) || !ToLong(f[6], timedOut) || !ParseStamp(f[7], stamp) ||
          !Unhex(f[8], name) || !Unhex(f[9], remark) || byNumber.count(number)) {
        continue;
      }
      auto m = std::make_unique<TMeasurement>(static_cast<std::int32_t>(number),
                                              static_cast<std::int32_t>(time), stamp);
      m->SetDistance(static_cast<std::int32_t>(distance));
      m->RestoreRaw(static_cast<std::int32_t>(time), static_cast<std::int32_t>(penalty),
                    missed != 0, timedOut != 0);
      m->SetName(name);
      m->SetRemark(remark);
      byNumber[number] = m.get();
      out.runs.push_back(std::move(m));
    } else if (f[0] == "P" && f.size() == 3) {
      long long penalty;
      auto it = byNumber.find(number);
      if (it != byNumber.end() && ToLong(f[2], penalty)) {
        TMeasurement* m = it->second;
        m->AddPenalty(static_cast<std::int32_t>(penalty) - m->GetPenaltyMs());
      }
    } else if (f[0] == "M" && f.size() == 3) {
      std::string remark;
      auto it = byNumber.find(number);
      if (it != byNumber.end() && Unhex(f[2], remark)) it->second->SetRemark(remark);
    }
  }
  return out;
}

std::vector<Recovery> RecoverAbandonedJournals(const std::string& directory,
                                               const std::string& separator,
                                               const LocaleSeparators& locale) {
  std::vector<Recovery> done;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return done;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > std::strlen(kSuffix) &&
        name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0) {
      names.push_back(name);
    }
  }
  ::closedir(dir);

  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its program is still running
      ::close(fd);
      continue;
    }
    // Another program starting at the same time may have recovered and removed it between
    // the open and the lock: it must not be recovered twice.
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    std::string bytes;
    if (!ReadAll(fd, bytes)) {  // kept for the next start rather than half read
      ::close(fd);
      continue;
    }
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
    const std::vector<std::string> lines = ArchiveAll(contents.runs, separator, locale);
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    const std::string folder = contents.workingFolder.empty() ? "." : contents.workingFolder;
    const std::string stem =
        folder + "/recovered_" + FormatDateTime("dd_mm_yyyy_hh_nn_ss", contents.started, locale);
    for (int attempt = 1; attempt < 1000; ++attempt) {
      const std::string candidate =
          stem + (attempt == 1 ? "" : "_" + std::to_string(attempt)) + ".history";
      std::string error;
      if (CreateNewFile(candidate, text, error)) {
        r.historyFile = candidate;
        r.error.clear();
        break;
      }
      if (error != "exists") {
        r.error = error;
        break;
      }
      // An earlier start wrote this very file and was stopped before it could remove the
      // journal: the runs are safe already, and a second copy would count them twice.
      if (ReadWholeFile(candidate) == text) {
        r.historyFile = candidate;
        break;
      }
    }
    if (!r.historyFile.empty()) ::unlink(path.c_str());
    ::close(fd);
    done.push_back(std::move(r));
  }
  return done;
}

}  // namespace zelvora
