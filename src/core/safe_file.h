// Replacing a file so that a crash or a full disk never leaves a half-written file under its
// final name: the bytes go to a temporary file in the same folder, reach the disk, and only
// then does the temporary file take the final name.
#pragma once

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

// The small steps the file writers and readers share.
// Writes all of `bytes`, going on after interruptions; false on an error (errno tells).
bool WriteAll(int fd, std::string_view bytes);
// Appends the rest of an open file to `bytes`; false on a read error.
bool ReadAll(int fd, std::string& bytes);
// Makes a new, renamed or removed name in the folder of `path` durable.
void SyncFolderOf(const std::string& path);

}  // namespace zelvora
