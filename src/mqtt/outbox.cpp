/*
 * Keeps the on-disk outbox, one file per message, named by a 20-digit zero-padded number plus
 * ".msg". Each file holds a magic line, the topic, a line with the payload's size and its CRC-32
 * in hex, and then the payload. Opening scans the folder: it deletes the temporary files, renames
 * numbers out of range to ".bad" and sets next_ one past the highest number found. Add writes a
 * temporary file per process and hard-links it under the next free number. Read checks and decodes
 * a file and sets aside one that fails, Sync flushes the bytes and the folder, and Remove deletes
 * the file once the broker has it.
 */
#include "outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "home_folder.h"
#include "journal.h"
#include "safe_file.h"

namespace zelvora {

namespace {

constexpr char kMagic[] = "ZELVORA-OUTBOX 1\n";
constexpr std::size_t kNameDigits = 20;
constexpr char kSuffix[] = ".msg";

// "00000000000000000042.msg" -> 42; anything else nullopt.
std::optional<std::uint64_t> IdOfName(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n != kNameDigits + 4 || std::strcmp(name + kNameDigits, kSuffix) != 0) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < kNameDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(name[i] - '0');
    // Twenty digits can exceed UINT64_MAX (about 1.8e19), so the sum is checked before
    // multiplying: a name that would overflow is no id.
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

bool IsTemporaryName(const char* name) {
  const std::size_t n = std::strlen(name);
  // Matches what Add writes, "/.<pid>.tmp"; a name of ".tmp" alone has n == 4 and is refused.
  return name[0] == '.' && n > 4 && std::strcmp(name + n - 4, ".tmp") == 0;
}

std::string Hex8(std::uint32_t v) {
  char buf[9];
  // Always 8 lowercase hex digits, zero-padded, which is the width Decode requires after the
  // space.
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

}  // namespace

std::string Outbox::DefaultDirectory() {
  return Journal::DefaultDirectory() + "/broker";
}

Outbox::Outbox(std::string directory) : directory_(std::move(directory)) {
  std::error_code ec;
  // Permissions are set only on a folder made here; a folder that already exists keeps its own.
  if (std::filesystem::create_directories(directory_, ec)) {
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all, ec);
  }
  struct stat st {};
  // lstat rather than stat, so a symbolic link in the folder's place is refused.
  if (lstat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw FileError("The broker's outbox " + directory_ + " is not a folder");
  }
  DIR* dir = opendir(directory_.c_str());
  if (!dir) throw FileError("The broker's outbox " + directory_ + " cannot be read");
  std::vector<std::string> leftovers;
  std::vector<std::string> implausible;
  while (const dirent* e = readdir(dir)) {
    if (auto id = IdOfName(e->d_name)) {
      // Planted or damaged: it would make the next number wrap, and whatever it holds is no
      // run as it stands now.
      if (*id == 0 || *id > kMaxId) {
        implausible.emplace_back(e->d_name);
      } else {
        waiting_.push_back(*id);
      }
    } else if (IsTemporaryName(e->d_name)) {
      leftovers.emplace_back(e->d_name);
    }
  }
  closedir(dir);
  // A temporary file is a message whose Add never returned: its run is in the journal.
  for (const std::string& name : leftovers) unlink((directory_ + "/" + name).c_str());
  std::sort(implausible.begin(), implausible.end());
  for (const std::string& name : implausible) {
    const std::string path = directory_ + "/" + name;
    // Only a name that was actually renamed is reported as set aside.
    if (rename(path.c_str(), (path + ".bad").c_str()) == 0) setAside_.push_back(name + ".bad");
  }
  std::sort(waiting_.begin(), waiting_.end());
  if (!waiting_.empty()) next_ = waiting_.back() + 1;
}

std::string Outbox::NameOf(std::uint64_t id) {
  char name[kNameDigits + 8];
  // kMaxId has 12 digits, so an id fits the 20-digit field: 42 gives "00000000000000000042.msg",
  // 24 characters plus NUL in a 28-byte buffer.
  std::snprintf(name, sizeof name, "%020llu%s", static_cast<unsigned long long>(id), kSuffix);
  return name;
}

std::string Outbox::PathOf(std::uint64_t id) const {
  return directory_ + "/" + NameOf(id);
}

std::string Outbox::Encode(const OutboxMessage& m) {
  std::string out = kMagic;
  out += m.topic;
  out += '\n';
  // The CRC covers the topic, the newline and the payload, so a topic damaged into another valid
  // one is caught as well.
  out += std::to_string(m.payload.size()) + " " + Hex8(Crc32(m.topic + '\n' + m.payload)) + "\n";
  out += m.payload;
  return out;
}

std::optional<OutboxMessage> Outbox::Decode(const std::string& bytes) {
  const std::size_t magic = sizeof kMagic - 1;
  if (bytes.compare(0, magic, kMagic) != 0) return std::nullopt;
  const std::size_t topicEnd = bytes.find('\n', magic);
  if (topicEnd == std::string::npos || topicEnd - magic > kMaxTopicBytes) return std::nullopt;
  const std::size_t headEnd = bytes.find('\n', topicEnd + 1);
  // The size line is at most 31 bytes.
  if (headEnd == std::string::npos || headEnd - topicEnd > 32) return std::nullopt;
  const std::string head = bytes.substr(topicEnd + 1, headEnd - topicEnd - 1);
  const std::size_t space = head.find(' ');
  // 1 to 7 size digits, a space, then exactly 8 hex digits: a 120-byte payload gives "120 " plus
  // 8, 12 = 3 + 9. Seven digits hold kMaxPayloadBytes (262144) and cannot overflow size_t.
  if (space == std::string::npos || space == 0 || space > 7 || head.size() != space + 9) {
    return std::nullopt;
  }
  // One way to write each size: no leading zeros.
  if (space > 1 && head[0] == '0') return std::nullopt;
  std::size_t size = 0;
  for (std::size_t i = 0; i < space; ++i) {
    if (head[i] < '0' || head[i] > '9') return std::nullopt;
    size = size * 10 + static_cast<std::size_t>(head[i] - '0');
  }
  // The payload must end exactly where the file ends: trailing bytes make it malformed.
  if (size > kMaxPayloadBytes || bytes.size() - headEnd - 1 != size) return std::nullopt;
  OutboxMessage m;
  m.topic = bytes.substr(magic, topicEnd - magic);
  m.payload = bytes.substr(headEnd + 1);
  if (m.topic.empty() || head.substr(space + 1) != Hex8(Crc32(m.topic + '\n' + m.payload))) {
    return std::nullopt;
  }
  return m;
}

std::uint64_t Outbox::Add(const OutboxMessage& message) {
  if (message.topic.empty() || message.topic.size() > kMaxTopicBytes ||
      message.topic.find('\n') != std::string::npos || message.payload.size() > kMaxPayloadBytes) {
    throw FileError("A message for the broker is too large to keep");
  }
  const auto fail = [this](const std::string& why) {
    return FileError("The broker's outbox " + directory_ + " cannot be written: " + why);
  };
  // The temporary name carries the process id, so two running copies of the program never write
  // the same temporary file; O_NOFOLLOW refuses a link planted under that name.
  const std::string temp = directory_ + "/." + std::to_string(getpid()) + ".tmp";
  const int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw fail(std::strerror(errno));
  const bool written = WriteAll(fd, Encode(message));
  // errno is kept before close can change it, so the reported reason belongs to the failed write.
  int error = errno;
  const bool closed = close(fd) == 0;
  if (written && !closed) error = errno;
  if (!written || !closed) {
    unlink(temp.c_str());
    throw fail(std::strerror(error));
  }
  // A link never replaces a name: a message another start of the program filed under the
  // same number stays, and this one takes the next.
  for (int tries = 0; tries < 1000 && next_ <= kMaxId; ++tries) {
    const std::uint64_t id = next_++;
    if (link(temp.c_str(), PathOf(id).c_str()) == 0) {
      // After the link, the temporary name is dropped, leaving the numbered name as the file's
      // only name.
      unlink(temp.c_str());
      return id;
    }
    error = errno;
    // Only EEXIST moves on to the next number; any other error ends the attempt. At most 1000
    // numbers are tried.
    if (error != EEXIST) break;
  }
  unlink(temp.c_str());
  throw fail(next_ > kMaxId ? std::string("its numbers are used up") : std::strerror(error));
}

std::optional<OutboxMessage> Outbox::Read(std::uint64_t id, std::string& error,
                                          bool* setAside) const {
  if (setAside) *setAside = false;
  const std::string path = PathOf(id);
  std::string bytes;
  // The largest file an encoded message can make; sizeof kMagic counts its NUL, which gives one
  // byte to spare.
  const std::size_t limit = sizeof kMagic + kMaxTopicBytes + 32 + kMaxPayloadBytes;
  // Never through a link, never a FIFO or a device, never more than a message can be.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A file that has gone is not damaged: nothing is renamed and setAside stays false.
  if (fd < 0 && errno == ENOENT) {
    error = "A queued message for the broker vanished: " + path;
    return std::nullopt;
  }
  std::optional<OutboxMessage> m;
  // Any other failure to open, such as O_NOFOLLOW refusing a link, falls through to being set
  // aside.
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= limit && ReadAll(fd, bytes) &&
        bytes.size() <= limit) {
      m = Decode(bytes);
    }
    close(fd);
  }
  if (m) return m;
  error = "A queued message for the broker is damaged and was set aside: " + path + ".bad";
  const bool moved = rename(path.c_str(), (path + ".bad").c_str()) == 0;
  // setAside is true only when the rename to ".bad" worked.
  if (setAside) *setAside = moved;
  return std::nullopt;
}

void Outbox::Sync(std::uint64_t id) const {
  const std::string path = PathOf(id);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // already taken by the broker and removed
  fdatasync(fd);
  close(fd);
  // Flushing the folder makes the name durable as well as the bytes, so the file is still found
  // after a power cut.
  SyncFolderOf(path);
}

void Outbox::Remove(std::uint64_t id) const {
  // Nothing is reported when the file is already gone.
  unlink(PathOf(id).c_str());
}

}  // namespace zelvora
