#include "event_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace zelvora {

namespace {

// The holder's text is outside input when read back: keep printable ASCII, bounded.
std::string Clean(std::string_view text, std::size_t max) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= max) break;
    if (c >= 0x20 && c < 0x7f) out += c;
  }
  return out;
}

// "program\npid\nhost\n" as a holder wrote it; "" when it cannot be read.
std::string DescribeHolder(int fd) {
  char buffer[1024];
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return "";
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  std::string fields[3];
  std::size_t start = 0;
  for (auto& field : fields) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return "";
    field = Clean(text.substr(start, end - start), 100);
    start = end + 1;
  }
  if (fields[0].empty() || fields[1].empty()) return "";
  return fields[0] + " (process " + fields[1] + (fields[2].empty() ? "" : " on " + fields[2]) + ")";
}

}  // namespace

EventLock::EventLock(const std::string& eventPath, const EventHolder& me)
    : path_(LockPath(eventPath)) {
  // A lock file removed by its holder between our open and our flock is a stale inode: try again
  // on the file the path names now.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd =
        open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
      const int error = errno;
      throw EventError("The lock file " + path_ + " beside the event could not be opened (" +
                       std::strerror(error) + "). The event was not opened.");
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      throw EventError("The lock file " + path_ +
                       " beside the event is not a regular file. The event was not opened.");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = DescribeHolder(fd);
      close(fd);
      if (error == EWOULDBLOCK) {
        throw EventError("The event file " + eventPath + " is open in " +
                         (holder.empty() ? "another program" : holder) +
                         ". It was not opened here.");
      }
      throw EventError("The lock file " + path_ + " could not be locked (" + std::strerror(error) +
                       "). The event was not opened.");
    }
    struct stat named {};
    if (lstat(path_.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      close(fd);
      continue;
    }
    const std::string text =
        Clean(me.program, 100) + "\n" + std::to_string(me.pid) + "\n" + Clean(me.host, 100) + "\n";
    // The holder's name is a courtesy to the next opener: the lock itself is the flock.
    if (ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    }
    fd_ = fd;
    return;
  }
  throw EventError("The lock file " + path_ +
                   " keeps being replaced by another program. The event was not opened.");
}

EventLock::~EventLock() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
}

}  // namespace zelvora
