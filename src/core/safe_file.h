// Replacing a file so that a crash or a full disk never leaves a half-written file under its
// final name: the bytes go to a temporary file in the same folder, reach the disk, and only
// then does the temporary file take the final name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "file_error.h"

namespace zelvora {

// Writes `bytes` as the whole content of `path`, replacing any file of that name.
// Throws FileError "Cannot create file <path>" when the file cannot be made (folder missing or
// not writable, the name held by a folder or a read-only file) and "Stream write error" when
// writing or syncing fails. On failure the old file, if any, is left untouched and no temporary
// file is left behind. An existing file's permission bits are carried over, and a symbolic
// link keeps pointing at the file, whose content is replaced.
void ReplaceFileSafely(const std::string& path, std::string_view bytes);

// A file made new under a name that must not exist yet. The bytes go to a file without a name
// in the target's folder (a hidden named one where the file system cannot make such a file),
// and only the whole, synced file is linked to its name. A link never replaces a name and never
// follows a link found there: a file or a planted link at the name is left as it is.
class NewFile {
 public:
  // Throws FileError "Cannot create file <path>" when the folder takes no new file.
  explicit NewFile(std::string path);
  // A file that was never linked vanishes with its temporary name.
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // The temporary file's name; empty when it has none.
  const std::string& TemporaryPath() const { return tempPath_; }
  // Writes all of `bytes` and syncs them. Throws FileError "Stream write error".
  void Write(std::string_view bytes);
  // Gives the file the name `path`. False when the name is taken (by anything, a dangling
  // link included); throws FileError "Cannot create file <path>" on any other failure.
  bool LinkAs(const std::string& path);
  // Drops the temporary name and makes the new name durable.
  void Finish();

 private:
  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
};

// Reads a file given from outside: only a regular file is read, it is opened without blocking
// (a FIFO or a device at the name must not hang the program), and never more than `limit`
// bytes are taken, whatever the file claims to hold.
enum class ReadStatus { kOk, kMissing, kNotRegular, kTooLarge, kError };
ReadStatus ReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes);

// The small steps the file writers and readers share.
// Writes all of `bytes`, going on after interruptions; false on an error (errno tells).
bool WriteAll(int fd, std::string_view bytes);
// Appends the rest of an open file to `bytes`; false on a read error.
bool ReadAll(int fd, std::string& bytes);
// Makes a new, renamed or removed name in the folder of `path` durable.
void SyncFolderOf(const std::string& path);

}  // namespace zelvora
