// A disk that fails under one open file, for tests: the program's own write() and fdatasync()
// are replaced (in the test program only) by versions that fail for the chosen descriptor as a
// full or broken disk does, and pass everything else on to the kernel unchanged.
#pragma once

#include <cstddef>
#include <string>

namespace zelvora::test {

// The descriptor this process holds `path` open with; -1 when none.
int DescriptorOf(const std::string& path);

// From now on, writes to `fd` fail with `error` (ENOSPC: the disk is full) once `bytesTaken`
// more bytes have been written: a write across that point is cut short there, as a disk that
// fills up in the middle of it cuts it.
void FailWrites(int fd, int error, std::size_t bytesTaken = 0);
// From now on, fdatasync() of `fd` fails with `error`.
void FailSyncs(int fd, int error);
// Space is back: writes and syncs go through again.
void HealDisk();

}  // namespace zelvora::test
