/*
 * Checks two file helpers. ReplaceFileSafely writes new content over a path, keeps the file's
 * mode, writes through a symbolic link to its target and leaves no temporary file. When it cannot
 * create or write the file it throws FileError, and the old file stays whole. ReadRegularFile
 * reads a named file only when it is a regular file within a byte limit, and reports a ReadStatus
 * with the bytes. FileSizeLimit makes a write fail part-way so the failure path can be tested.
 */
#include "safe_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

TEST(ReplaceFileSafely, ReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
  TempFolder dir;
  dir.Write("a.ini", "old content that is longer");
  chmod((dir / "a.ini").c_str(), 0640);

  ReplaceFileSafely(dir / "a.ini", "new");

  EXPECT_EQ(dir.Read("a.ini"), "new");
  // Names lists the folder's entries, so a single name shows that no temporary file was left
  // beside it.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.ini"});
  struct stat st {};
  ASSERT_EQ(stat((dir / "a.ini").c_str(), &st), 0);
  // Only the permission bits are compared: the 0640 set before the call must still be there after
  // it.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceFileSafely, CreatesAMissingFileAndWritesEmptyContent) {
  TempFolder dir;
  ReplaceFileSafely(dir / "empty", "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"empty"});
  EXPECT_EQ(dir.Read("empty"), "");
}

TEST(ReplaceFileSafely, ALinkStaysALinkToTheNewContent) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "dotfiles");
  dir.Write("dotfiles/z.ini", "old");
  // The link is absolute and points into another folder; replacing must change that file and leave
  // the link a link.
  std::filesystem::create_symlink(dir / "dotfiles/z.ini", dir / "z.ini");

  ReplaceFileSafely(dir / "z.ini", "new");

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "z.ini"));
  EXPECT_EQ(dir.Read("dotfiles/z.ini"), "new");
}

void ExpectCannotCreate(const std::string& path) {
  try {
    ReplaceFileSafely(path, "x");
    ADD_FAILURE() << "no error for " << path;
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
  }
}

TEST(ReplaceFileSafely, RefusesWhatCannotBeCreatedAndKeepsTheOldFile) {
  TempFolder dir;
  dir.Write("locked", "kept");
  chmod((dir / "locked").c_str(), 0444);  // read-only: refused even for root
  std::filesystem::create_directory(dir / "folder");

  ExpectCannotCreate(dir / "locked");
  ExpectCannotCreate(dir / "folder");
  // A read-only file, a folder where a file is wanted, and a file whose folder does not exist all
  // give the same message naming the path.
  ExpectCannotCreate(dir / "missing/file");

  EXPECT_EQ(dir.Read("locked"), "kept");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder", "locked"}));
}

// A file-size limit makes write() fail part-way, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Only the soft limit is lowered, and SIGXFSZ is ignored, so going over the limit makes write
    // fail instead of ending the process. The destructor restores both.
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

TEST(ReplaceFileSafely, AFailedWriteLeavesTheOldFileWhole) {
  TempFolder dir;
  dir.Write("h.history", "earlier\r\n");
  try {
    // The limit lives inside the try block, so it is lifted as the exception leaves the block,
    // before the checks read the file. 4096 bytes against a 16-byte limit fail part-way through.
    FileSizeLimit limit(16);
    ReplaceFileSafely(dir / "h.history", std::string(4096, 'x'));
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Stream write error");
  }
  EXPECT_EQ(dir.Read("h.history"), "earlier\r\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"h.history"});
}

// Files given from outside: only regular files are read, nothing blocks, and no more than the
// limit is ever taken, whatever is at the name.
TEST(ReadRegularFile, OnlyRegularFilesWithinTheLimit) {
  TempFolder dir;
  dir.Write("small", "abc");
  dir.Write("exact", std::string(100, 'x'));
  dir.Write("large", std::string(101, 'x'));
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // nobody writes: opening it blocks
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "small", dir / "link");
  dir.Write("unreadable", "x");
  chmod((dir / "unreadable").c_str(), 0);
  // Permission bits do not stop root, so for root the unreadable file is read.
  const bool root = geteuid() == 0;

  struct Case {
    const char* name;
    ReadStatus status;
    std::string bytes;
  };
  for (const Case& c : {
           Case{"small", ReadStatus::kOk, "abc"},
           Case{"exact", ReadStatus::kOk, std::string(100, 'x')},
           Case{"large", ReadStatus::kTooLarge, ""},
           Case{"missing", ReadStatus::kMissing, ""},
           Case{"folder", ReadStatus::kNotRegular, ""},
           Case{"fifo", ReadStatus::kNotRegular, ""},
           Case{"zero", ReadStatus::kNotRegular, ""},
           Case{"link", ReadStatus::kOk, "abc"},  // a link to a regular file is that file
           Case{"unreadable", root ? ReadStatus::kOk : ReadStatus::kError, root ? "x" : ""},
       }) {
    // The output starts out non-empty to show that each call replaces it: with the content on
    // success and with nothing on every refusal.
    std::string bytes = "left over";
    // A limit of 100 takes a file of exactly 100 bytes and refuses 101. Links are followed, which
    // is why the link to /dev/zero counts as not regular.
    EXPECT_EQ(ReadRegularFile(dir / c.name, 100, bytes), c.status) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace zelvora
