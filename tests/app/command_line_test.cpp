// The real program's command line, headless: an unknown option still gets the error box, and
// --data-folder (the menu entry's and the start script's) works in ~/Zelvora, made on first
// use, whatever folder it is started in.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "temp_folder.h"
#include "timing_program.h"

namespace zelvora {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// The program with a home folder of its own, started in home/start.
test::TimingProgram Program(const TempFolder& home) {
  // The program starts in home/start, with its home, config and state folders all inside the
  // temporary folder, so the tests can tell the working folder apart from the data folder.
  return test::TimingProgram(QString::fromStdString(home / "start"),
                             test::TimingProgram::OwnHome(QString::fromStdString(home.Path()),
                                                          QString::fromStdString(home / "config"),
                                                          QString::fromStdString(home / "state")));
}

// Counts only plain files ending in .history directly in `folder`, not in subfolders, so a count
// of 1 means exactly one history file landed in that folder itself.
QStringList Histories(const std::string& folder) {
  return QDir(QString::fromStdString(folder)).entryList({"*.history"}, QDir::Files);
}

class CommandLine : public ::testing::Test {
 protected:
  // Each test gets fresh start and config folders and a known settings file; UnusableDataFolder
  // compares that same text afterwards to show the settings file was left as it was.
  void SetUp() override {
    fs::create_directories(home_ / "start");
    fs::create_directories(home_ / "config");
    home_.Write("config/zelvora.ini", "[Settings]\nAutoSave=1\n");
  }
  TempFolder home_;
};

TEST_F(CommandLine, AnUnknownOptionGetsTheErrorBoxAndTheProgramRuns) {
  auto program = Program(home_);
  // The unknown option comes first, and the program must still come up and show its window.
  ASSERT_TRUE(program.Start({"--bogus", "--port=simulated"}));
  ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
  // Exactly this one box is expected, so a second box or different wording fails the test.
  EXPECT_EQ(program.Boxes(), QStringList{"box: zelvora: Unknown option --bogus."});
  EXPECT_TRUE(program.End(SIGTERM)) << program.Output().toStdString();
}

// One state of the home folder before the start, and the folder under home where the single
// history file must end up.
struct FolderCase {
  const char* name;
  std::function<void(const TempFolder&)> prepare;
  const char* historyFolder;  // where the history lands, under the home folder
};
// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class DataFolder : public CommandLine, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(DataFolder, IsTheWorkingFolderWhereverTheProgramIsStarted) {
  const FolderCase& c = GetParam();
  // Runs before the program starts, so the program finds the folder already in the case's state.
  c.prepare(home_);
  {
    // The history checks come after this block, once the program object is gone.
    auto program = Program(home_);
    ASSERT_TRUE(program.Start({"--data-folder", "--default-port=simulated"}));
    ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
    // isDir follows links, so in the link case the link to home/events passes too.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(home_ / "Zelvora")).isDir());
    ASSERT_TRUE(program.End(SIGTERM)) << program.Output().toStdString();
    EXPECT_EQ(program.Boxes(), QStringList{});
  }
  // For MadeOnFirstUse and ThereAlready the history lands in home/Zelvora, and for the link case
  // in home/events, the link's target.
  EXPECT_EQ(Histories(home_ / c.historyFolder).size(), 1);
  // Neither the start folder nor home gets a history, so where it lands depends on --data-folder
  // and not on where the program was started.
  EXPECT_TRUE(Histories(home_ / "start").isEmpty());
  EXPECT_TRUE(Histories(home_.Path()).isEmpty());
}

// The last argument names each instance after its case, e.g.
// Folders/DataFolder.IsTheWorkingFolderWhereverTheProgramIsStarted/ThereAlready.
INSTANTIATE_TEST_SUITE_P(
    Folders, DataFolder,
    ::testing::Values(FolderCase{"MadeOnFirstUse", [](const TempFolder&) {}, "Zelvora"},
                      FolderCase{"ThereAlready",
                                 [](const TempFolder& home) {
                                   fs::create_directory(home / "Zelvora");
                                   // The folder already holds a file, so the program must take a
                                   // non-empty folder as it is.
                                   home.Write("Zelvora/club.txt", "Ann\n");
                                 },
                                 "Zelvora"},
                      FolderCase{"ALinkTheUserMadeToAFolder",
                                 [](const TempFolder& home) {
                                   fs::create_directory(home / "events");
                                   // home/Zelvora is a link to home/events, so the history has to
                                   // be written through the link.
                                   fs::create_directory_symlink(home / "events", home / "Zelvora");
                                 },
                                 "events"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// `reason` is the text expected after the path in the error box.
struct UnusableCase {
  const char* name;
  std::function<void(const TempFolder&)> prepare;
  const char* reason;
};
void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnusableDataFolder : public CommandLine,
                           public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableDataFolder, GetsTheErrorBoxAndNothingStartsAndTheExitTellsTheFailure) {
  const UnusableCase& c = GetParam();
  c.prepare(home_);
  auto program = Program(home_);
  ASSERT_TRUE(program.Start({"--data-folder", "--default-port=simulated"}));
  // No signal is sent: the program must stop on its own, and End() reports false.
  ASSERT_FALSE(program.End()) << program.Output().toStdString();
  EXPECT_EQ(program.ExitCode(), 1);
  // The box names the path home/Zelvora even when it is a link, e.g. "…/Zelvora: Not a
  // directory.".
  EXPECT_EQ(program.Boxes(),
            QStringList{QString::fromStdString("box: zelvora: Cannot use the data folder " +
                                               (home_ / "Zelvora") + ": " + c.reason)});
  // With no "window:" line in the output, no window was shown.
  EXPECT_FALSE(program.Output().contains("window:")) << program.Output().toStdString();
  // No journal, no settings written, and nothing made where the link points.
  EXPECT_FALSE(fs::exists(home_ / "state/zelvora"));
  // The settings file still holds exactly what SetUp wrote.
  EXPECT_EQ(home_.Read("config/zelvora.ini"), "[Settings]\nAutoSave=1\n");
  // For the dangling link, nothing is created at its target.
  EXPECT_FALSE(fs::exists(home_ / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnusableDataFolder,
                         ::testing::Values(UnusableCase{"AFile",
                                                        [](const TempFolder& home) {
                                                          // A plain file named Zelvora stands where the folder
                                                          // should be.
                                                          home.Write("Zelvora", "x");
                                                        },
                                                        "Not a directory."},
                                           UnusableCase{"ALinkToNothing",
                                                        [](const TempFolder& home) {
                                                          // The link points at home/nowhere, which is never
                                                          // created.
                                                          fs::create_directory_symlink(
                                                              home / "nowhere", home / "Zelvora");
                                                        },
                                                        "No such file or directory."}),
                         [](const ::testing::TestParamInfo<UnusableCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zelvora
