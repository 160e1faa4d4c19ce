// The real program's command line, headless: an unknown option still gets the error box, and
// --data-folder (the menu entry's and the start script's) works in ~/Zelvora, made on first
// use, whatever folder it is started in.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

constexpr int kDeadlineMs = 60'000;  // generous: the machine may be busy

// One start of the program with a home folder of its own, started in home/start.
class Program {
 public:
  Program(const TempFolder& home, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LC_ALL", "C");
    env.insert("HOME", QString::fromStdString(home.Path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
    env.insert("XDG_STATE_HOME", QString::fromStdString(home / "state"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // the feed is not under test here
    env.insert("LD_PRELOAD", ZELVORA_BOX_ANSWERER);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(QString::fromStdString(home / "start"));
    process_.start(ZELVORA_PROGRAM, args);
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kDeadlineMs);
    }
  }

  // Waits until the main window is shown.
  bool WaitShown() {
    QElapsedTimer timer;
    timer.start();
    while (!output_.contains("window: Zelvora v.0.12")) {
      if (timer.elapsed() > kDeadlineMs || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(50);
      output_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }
    return true;
  }
  // Waits for the program to end, after sending `sig` unless 0; true when it ended with 0.
  bool End(int sig = 0) {
    if (sig != 0) ::kill(static_cast<pid_t>(process_.processId()), sig);
    if (!process_.waitForFinished(kDeadlineMs)) return false;
    output_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return ExitCode() == 0;
  }
  // The exit code of a program that ended on its own (-1: it crashed).
  int ExitCode() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // The message and error boxes shown so far, one a line.
  std::string Boxes() const {
    QStringList boxes;
    for (const QString& line : output_.split('\n')) {
      if (line.startsWith("box: ")) boxes << line;
    }
    return boxes.join('\n').toStdString();
  }
  const QString& Output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
};

QStringList Histories(const std::string& folder) {
  return QDir(QString::fromStdString(folder)).entryList({"*.history"}, QDir::Files);
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "start");
    fs::create_directories(home_ / "config");
    home_.Write("config/zelvora.ini", "[Settings]\nAutoSave=1\n");
  }
  TempFolder home_;
};

TEST_F(CommandLine, AnUnknownOptionGetsTheErrorBoxAndTheProgramRuns) {
  Program program(home_, {"--bogus", "--port=simulated"});
  ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
  EXPECT_EQ(program.Boxes(), "box: zelvora: Unknown option --bogus.");
  EXPECT_TRUE(program.End(SIGTERM)) << program.Output().toStdString();
}

struct FolderCase {
  const char* name;
  std::function<void(const TempFolder&)> prepare;
  const char* historyFolder;  // where the history lands, under the home folder
};
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class DataFolder : public CommandLine, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(DataFolder, IsTheWorkingFolderWhereverTheProgramIsStarted) {
  const FolderCase& c = GetParam();
  c.prepare(home_);
  {
    Program program(home_, {"--data-folder", "--default-port=simulated"});
    ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(home_ / "Zelvora")).isDir());
    ASSERT_TRUE(program.End(SIGTERM)) << program.Output().toStdString();
    EXPECT_EQ(program.Boxes(), "");
  }
  EXPECT_EQ(Histories(home_ / c.historyFolder).size(), 1);
  EXPECT_TRUE(Histories(home_ / "start").isEmpty());
  EXPECT_TRUE(Histories(home_.Path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DataFolder,
    ::testing::Values(FolderCase{"MadeOnFirstUse", [](const TempFolder&) {}, "Zelvora"},
                      FolderCase{"ThereAlready",
                                 [](const TempFolder& home) {
                                   fs::create_directory(home / "Zelvora");
                                   home.Write("Zelvora/club.txt", "Ann\n");
                                 },
                                 "Zelvora"},
                      FolderCase{"ALinkTheUserMadeToAFolder",
                                 [](const TempFolder& home) {
                                   fs::create_directory(home / "events");
                                   fs::create_directory_symlink(home / "events", home / "Zelvora");
                                 },
                                 "events"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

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
  Program program(home_, {"--data-folder", "--default-port=simulated"});
  ASSERT_FALSE(program.End()) << program.Output().toStdString();
  EXPECT_EQ(program.ExitCode(), 1);
  EXPECT_EQ(program.Boxes(),
            "box: zelvora: Cannot use the data folder " + (home_ / "Zelvora") + ": " + c.reason);
  EXPECT_FALSE(program.Output().contains("window:")) << program.Output().toStdString();
  // No journal, no settings written, and nothing made where the link points.
  EXPECT_FALSE(fs::exists(home_ / "state/zelvora"));
  EXPECT_EQ(home_.Read("config/zelvora.ini"), "[Settings]\nAutoSave=1\n");
  EXPECT_FALSE(fs::exists(home_ / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnusableDataFolder,
                         ::testing::Values(UnusableCase{"AFile",
                                                        [](const TempFolder& home) {
                                                          home.Write("Zelvora", "x");
                                                        },
                                                        "Not a directory."},
                                           UnusableCase{"ALinkToNothing",
                                                        [](const TempFolder& home) {
                                                          fs::create_directory_symlink(
                                                              home / "nowhere", home / "Zelvora");
                                                        },
                                                        "No such file or directory."}),
                         [](const ::testing::TestParamInfo<UnusableCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zelvora
