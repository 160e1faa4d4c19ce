// A real, small file system for a test: a tmpfs mounted at a folder, that the test fills to the
// last byte and empties again, so the program meets a full disk exactly as it would. Mounting
// needs root (CI runs as root); elsewhere Mounted() is false and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zelvora::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::string folder, std::size_t kib = 256) : folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& Why() const { return why_; }
  const std::string& Folder() const { return folder_; }

  // Takes every free byte: from now on a write that needs a block fails with ENOSPC.
  bool Fill() {
    const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char block[4096] = {};
    ssize_t n;
    do {
      n = write(fd, block, sizeof block);
    } while (n > 0);
    // A last short write takes what a whole block no longer fits in.
    while (write(fd, block, 1) == 1) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
  }
  // Space is back.
  void Free() { unlink(Filler().c_str()); }

 private:
  std::string Filler() const { return folder_ + "/.filler"; }

  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace zelvora::testing
