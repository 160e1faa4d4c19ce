#include "safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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
