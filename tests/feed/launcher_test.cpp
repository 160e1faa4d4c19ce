// The monitor launcher: where it looks, that it really starts the program, and its message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "monitor_launcher.h"

namespace zelvora {
namespace {

namespace fs = std::filesystem;

// SetUp makes a fresh temporary root holding bin, path1, path2 and work, and records the working
// folder. TearDown restores that folder before deleting the tree, because one test moves into
// work.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvora-launcher-XXXXXX";
    // mkdtemp fills in the XXXXXX in the local buffer, and the result is copied into root_ before
    // the buffer goes out of scope.
    root_ = mkdtemp(pattern);
    for (const char* dir : {"bin", "path1", "path2", "work"}) fs::create_directory(root_ / dir);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    fs::remove_all(root_);
  }
  // An executable script that adds its number of arguments to the file "ran" when it runs.
  std::string Program(const std::string& dir) {
    const fs::path file = root_ / dir / kMonitorCommand;
    // Each run appends a line with its argument count, so a start with no arguments leaves "0".
    std::ofstream(file) << "#!/bin/sh\necho \"$#\" >> '" << (root_ / "ran").string() << "'\n";
    // Owner read, write and execute make it count as runnable for FindProgram.
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  std::string Dir(const std::string& dir) const { return (root_ / dir).string(); }

  fs::path root_;
  fs::path cwd_;
};

// Each step adds a copy where the search looks earlier and expects it to win: bin first, then the
// PATH entries from left to right.
TEST_F(LauncherTest, LooksInTheProgramsFolderFirstThenOnPath) {
  const std::string path = Dir("path1") + ":" + Dir("path2");
  EXPECT_EQ(FindProgram(kMonitorCommand, Dir("bin"), path), "");
  const std::string onPath2 = Program("path2");
  EXPECT_EQ(FindProgram(kMonitorCommand, Dir("bin"), path), onPath2);
  const std::string onPath1 = Program("path1");
  EXPECT_EQ(FindProgram(kMonitorCommand, Dir("bin"), path), onPath1);
  const std::string beside = Program("bin");
  EXPECT_EQ(FindProgram(kMonitorCommand, Dir("bin"), path), beside);
}

TEST_F(LauncherTest, NeverRunsAFileInTheWorkingFolder) {
  Program("work");
  fs::current_path(root_ / "work");
  // Empty and relative PATH entries would mean the working folder.
  for (const std::string& path :
       std::vector<std::string>{"", ":", ".", "./", "../work", Dir("path1") + "::."}) {
    EXPECT_EQ(FindProgram(kMonitorCommand, Dir("bin"), path), "") << "PATH=" << path;
    SystemProcessStarter starter(Dir("bin"), path);
    EXPECT_EQ(StartMonitor(starter), "Error executing command ZelvoraMonitor") << path;
  }
  // No "ran" file means no run of the script in work happened.
  EXPECT_FALSE(fs::exists(root_ / "ran"));
}

// A regular file without execute permission and a folder of the program's name are both passed
// over in favour of the runnable one on path2.
TEST_F(LauncherTest, PassesOverFilesThatCannotRun) {
  const fs::path file = root_ / "bin" / kMonitorCommand;
  std::ofstream(file) << "not a program\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(root_ / "path1" / kMonitorCommand);  // a folder of that name
  const std::string onPath2 = Program("path2");
  EXPECT_EQ(FindProgram(kMonitorCommand, Dir("bin"), Dir("path1") + ":" + Dir("path2")), onPath2);
}

TEST_F(LauncherTest, StartsTheMonitorWithoutArgumentsEachTime) {
  Program("bin");
  SystemProcessStarter starter(Dir("bin"), "");
  EXPECT_EQ(StartMonitor(starter), "");
  EXPECT_EQ(StartMonitor(starter), "");
  // The launcher does not wait: look for the two runs' traces.
  std::string runs;
  // Polls every 10 ms, up to 1000 times (about 10 s), until both runs have logged "0".
  for (int i = 0; i < 1000 && runs != "0\n0\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream log(root_ / "ran");
    runs.assign(std::istreambuf_iterator<char>(log), {});
  }
  EXPECT_EQ(runs, "0\n0\n");
}

TEST(StartMonitor, FailureGivesTheMessageAndSuccessNone) {
  SimulatedProcessStarter failing(false);
  EXPECT_EQ(StartMonitor(failing), "Error executing command ZelvoraMonitor");
  EXPECT_EQ(StartMonitor(failing), "Error executing command ZelvoraMonitor");
  // The simulated starter records every attempt by command name, including the failed ones.
  EXPECT_EQ(failing.started, (std::vector<std::string>{"ZelvoraMonitor", "ZelvoraMonitor"}));
  SimulatedProcessStarter working;
  EXPECT_EQ(StartMonitor(working), "");
  EXPECT_EQ(working.started, std::vector<std::string>{"ZelvoraMonitor"});
}

TEST(StartMonitor, NothingToFindWithAnEmptyPath) {
  // The folder does not exist and an empty PATH adds no places to look.
  SystemProcessStarter starter("/nonexistent-zelvora-folder", "");
  EXPECT_EQ(StartMonitor(starter), "Error executing command ZelvoraMonitor");
}

}  // namespace
}  // namespace zelvora
