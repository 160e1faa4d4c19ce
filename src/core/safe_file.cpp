#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace zelvora {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a new, uniquely named file beside `path`. The dot keeps it out of folder listings
// (competitor lists skip hidden files). Mode 0666 lets the umask decide, as for any new file.
int OpenTemporary(const std::string& path, std::string& tempPath) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::string stem = FolderOf(path) + "/." + BaseNameOf(path) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%ld-%u-%08x.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1), static_cast<unsigned>(random()));
    tempPath = stem + suffix;
    const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

NewFile::NewFile(std::string path) : path_(std::move(path)) {
  fd_ = open(FolderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // Not every file system makes files without a name.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd_ = OpenTemporary(path_, tempPath_);
  }
  if (fd_ < 0) throw FileError("Cannot create file " + path_);
}

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

void NewFile::Write(std::string_view bytes) {
  if (!WriteAll(fd_, bytes) || fsync(fd_) != 0) throw FileError("Stream write error");
}

bool NewFile::LinkAs(const std::string& path) {
  int result;
  if (tempPath_.empty()) {
    // The unnamed file is reached through its descriptor's entry under /proc; where that is
    // missing, the descriptor itself (a right that only some processes have).
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    result = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) {
      result = linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    }
  } else {
    result = link(tempPath_.c_str(), path.c_str());
  }
  if (result == 0) return true;
  if (errno == EEXIST) return false;
  throw FileError("Cannot create file " + path);
}

void NewFile::Finish() {
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
  SyncFolderOf(path_);
}

ReadStatus ReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kError;
  struct stat st {};
  ReadStatus status = ReadStatus::kOk;
  if (fstat(fd, &st) != 0) {
    status = ReadStatus::kError;
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::kNotRegular;
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    status = ReadStatus::kTooLarge;
  } else {
    // The size is only a claim (a growing file): reading stops one chunk past the limit.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    while (bytes.size() <= limit) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) status = ReadStatus::kError;
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    if (status == ReadStatus::kOk && bytes.size() > limit) status = ReadStatus::kTooLarge;
    if (status != ReadStatus::kOk) bytes.clear();
  }
  close(fd);
  return status;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// A failure here loses nothing that was written, only the name's durability.
void SyncFolderOf(const std::string& path) {
  const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void ReplaceFileSafely(const std::string& givenPath, std::string_view bytes) {
  const FileError cannotCreate("Cannot create file " + givenPath);
  const FileError writeError("Stream write error");

  // A symbolic link (a settings file kept with other dotfiles, say) stays a link: its target
  // is what gets replaced.
  std::string path = givenPath;
  std::error_code noTarget;
  if (std::filesystem::is_symlink(givenPath, noTarget)) {
    const auto target = std::filesystem::canonical(givenPath, noTarget);
    if (!noTarget) path = target.string();
  }

  // A rename would silently replace a read-only file, which the user meant to protect; refuse
  // it as creating over it would be refused. The mode bits are looked at as well as access(),
  // which always grants root.
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists &&
      (!S_ISREG(old.st_mode) || access(path.c_str(), W_OK) != 0 || (old.st_mode & 0222) == 0)) {
    throw cannotCreate;
  }

  std::string tempPath;
  const int fd = OpenTemporary(path, tempPath);
  if (fd < 0) throw cannotCreate;

  auto fail = [&](const FileError& error, bool open) {
    if (open) close(fd);
    unlink(tempPath.c_str());
    throw error;
  };
  if (exists) fchmod(fd, old.st_mode & 07777);
  if (!WriteAll(fd, bytes) || fsync(fd) != 0) fail(writeError, true);
  if (close(fd) != 0) fail(writeError, false);
  if (rename(tempPath.c_str(), path.c_str()) != 0) fail(cannotCreate, false);
  SyncFolderOf(path);
}

}  // namespace zelvora
