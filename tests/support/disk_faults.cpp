/*
 * Replaces the C library's write and fdatasync so a test can make one descriptor fail: writes to
 * it pass until a byte allowance is spent, then fail with the chosen errno, and syncs on it fail
 * at once. DescriptorOf finds the descriptor open on a path through /proc/self/fd, FailWrites and
 * FailSyncs arm it, and HealDisk disarms both.
 */
#include "disk_faults.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

namespace {

std::atomic<int> writeFd{-1};
std::atomic<int> writeError{0};
std::atomic<std::size_t> writeBytesLeft{0};
std::atomic<int> syncFd{-1};
std::atomic<int> syncError{0};

}  // namespace

// The program's write() and fdatasync(): the kernel's, unless a fault is set for the descriptor.
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (fd >= 0 && fd == writeFd.load()) {
    const std::size_t left = writeBytesLeft.load();
    if (left == 0) {
      errno = writeError.load();
      return -1;
    }
    // A call asking beyond the allowance is shortened: with 10 bytes left, a 25-byte write writes
    // at most 10 and the next call fails.
    if (count > left) count = left;
    const long n = syscall(SYS_write, fd, buffer, count);
    if (n > 0) writeBytesLeft -= static_cast<std::size_t>(n);
    return n;
  }
  return syscall(SYS_write, fd, buffer, count);
}

extern "C" int fdatasync(int fd) {
  if (fd >= 0 && fd == syncFd.load()) {
    errno = syncError.load();
    return -1;
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace zelvora::test {

int DescriptorOf(const std::string& path) {
  std::error_code ignored;
  const auto wanted = std::filesystem::weakly_canonical(path, ignored);
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    std::error_code gone;
    if (std::filesystem::read_symlink(e.path(), gone) == wanted && !gone) {
      return std::stoi(e.path().filename().string());
    }
  }
  return -1;
}

void FailWrites(int fd, int error, std::size_t bytesTaken) {
  writeError = error;
  writeBytesLeft = bytesTaken;
  // The descriptor is set last, so the hook never acts on it with the previous error or allowance.
  writeFd = fd;
}

void FailSyncs(int fd, int error) {
  syncError = error;
  syncFd = fd;
}

void HealDisk() {
  writeFd = -1;
  syncFd = -1;
}

}  // namespace zelvora::test
