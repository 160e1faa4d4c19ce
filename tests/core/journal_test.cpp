#include "journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "history.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

const LocaleSeparators kLocale{};

// Every field that a recovered run must get back, on one line.
std::string Describe(const TMeasurement& m) {
  std::ostringstream s;
  s << m.GetNumber() << " t=" << m.RawTimeMs() << " p=" << m.GetPenaltyMs()
    << " d=" << m.RawDistance() << " missed=" << m.IsMissed() << " timedOut=" << m.IsTimedOut()
    << " stamp=" << std::hexfloat << m.GetStamp() << " name=[" << m.GetName() << "] remark=["
    << m.GetRemark() << "]";
  return s.str();
}

std::vector<std::string> Describe(const std::vector<std::unique_ptr<TMeasurement>>& runs) {
  std::vector<std::string> out;
  for (const auto& m : runs) out.push_back(Describe(*m));
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A session as the window keeps it: the runs in memory and the same changes in a journal.
class Session {
 public:
  Session(const std::string& stateDir, const std::string& workingFolder)
      : journal_(std::make_unique<Journal>(stateDir, workingFolder)) {}

  TMeasurement& Run(std::int32_t timeMs, std::string name = {}, std::string remark = {}) {
    const auto number = static_cast<std::int32_t>(runs_.size());
    auto m = std::make_unique<TMeasurement>(number, timeMs,
                                            EncodeDateTime(2024, 5, 17, 9, 30, number, 123));
    m->SetDistance(30 + number);
    m->SetName(std::move(name));
    m->SetRemark(std::move(remark));
    runs_.push_back(std::move(m));
    journal_->RunRecorded(*runs_.back());
    return *runs_.back();
  }
  void Penalty(std::int32_t ms) {
    runs_.back()->AddPenalty(ms);
    journal_->PenaltyChanged(*runs_.back());
  }
  void Remark(std::size_t index, std::string text) {
    runs_[index]->SetRemark(std::move(text));
    journal_->RemarkChanged(*runs_[index]);
  }
  // Journals a run built by the caller (missed, timed out) as the course does once it is done.
  void Add(std::unique_ptr<TMeasurement> m) {
    runs_.push_back(std::move(m));
    journal_->RunRecorded(*runs_.back());
  }
  std::int32_t NextNumber() const { return static_cast<std::int32_t>(runs_.size()); }

  std::string Bytes() const { return ReadFile(journal_->Path()); }
  const std::string& Path() const { return journal_->Path(); }
  const std::vector<std::unique_ptr<TMeasurement>>& Runs() const { return runs_; }
  // Ends the process's hold on the journal, as a crash does; the file stays.
  void Abandon() { journal_.reset(); }

  std::string ExpectedHistory(const std::string& separator) const {
    std::string text;
    for (const std::string& l : ArchiveAll(runs_, separator, kLocale)) text += l + "\r\n";
    return text;
  }

 private:
  std::unique_ptr<Journal> journal_;
  std::vector<std::unique_ptr<TMeasurement>> runs_;
};

// Texts with every byte the journal must carry through: blanks, line breaks, the history
// separator, the checksum marker, NUL and bytes above 127.
const std::string kOddName = std::string("An na;|\n\r *0\t") + '\0' + "\xff\xe9";
const std::string kOddRemark = std::string(" ; \" *deadbeef\n") + '\0';

// Three runs with changes after they were recorded: the contents a journal must give back.
void TypicalDay(Session& s) {
  s.Run(1500, "Anna", "");
  s.Penalty(5000);
  s.Run(2345, kOddName, "first");
  s.Remark(1, "second");
  s.Penalty(5000);
  s.Penalty(5000);
  s.Remark(0, kOddRemark);
  auto missed =
      std::make_unique<TMeasurement>(s.NextNumber(), 0, EncodeDateTime(2024, 5, 17, 10, 0, 0));
  missed->SetMissed();
  missed->SetRemark("\"MISSED\" ");
  s.Add(std::move(missed));
  auto timedOut = std::make_unique<TMeasurement>(s.NextNumber(), 30000, NowDateTime());
  timedOut->SetTimedOut();
  timedOut->SetRemark("\"TIMEOUT\" ");
  s.Add(std::move(timedOut));
  s.Remark(1, "");  // a remark cleared again
}

TEST(JournalReading, GivesBackEveryRunWithItsLastPenaltyAndRemark) {
  TempFolder state;
  Session s(state.Path(), "/some/work folder");
  TypicalDay(s);
  const JournalContents got = ReadJournal(s.Bytes());
  EXPECT_TRUE(got.valid);
  EXPECT_FALSE(got.damagedTail);
  EXPECT_EQ(got.workingFolder, "/some/work folder");
  EXPECT_NEAR(got.started, NowDateTime(), 1.0 / 24 / 60);
  EXPECT_EQ(Describe(got.runs), Describe(s.Runs()));
}

TEST(JournalReading, EntryCutAnywhereIsSkippedAndEverythingBeforeKept) {
  TempFolder state;
  Session s(state.Path(), "/w");
  TypicalDay(s);
  const std::string bytes = s.Bytes();
  // Entry boundaries: after each line break. The first line is the header.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') ends.push_back(i + 1);
  }
  ASSERT_GE(ends.size(), 5u);
  // Every cut inside each of the last three entries (a run, a penalty and a remark among them).
  for (std::size_t e = ends.size() - 3; e < ends.size(); ++e) {
    const JournalContents whole = ReadJournal(bytes.substr(0, ends[e - 1]));
    ASSERT_FALSE(whole.damagedTail);
    const std::vector<std::string> before = Describe(whole.runs);
    for (std::size_t cut = ends[e - 1] + 1; cut < ends[e]; ++cut) {
      const JournalContents got = ReadJournal(bytes.substr(0, cut));
      EXPECT_TRUE(got.valid) << "cut at " << cut;
      EXPECT_TRUE(got.damagedTail) << "cut at " << cut;
      EXPECT_EQ(Describe(got.runs), before) << "cut at " << cut;
    }
  }
  // A tail of zeros, as a file extended by a crash without its data, is a damaged tail too.
  const JournalContents zeros = ReadJournal(bytes + std::string(4096, '\0'));
  EXPECT_TRUE(zeros.damagedTail);
  EXPECT_EQ(Describe(zeros.runs), Describe(s.Runs()));
}

TEST(JournalReading, DamagedEntryInTheMiddleIsSkippedAndLaterEntriesKept) {
  TempFolder state;
  Session s(state.Path(), "/w");
  s.Run(1000, "A");
  s.Run(2000, "B");
  const std::size_t secondRunEnd = s.Bytes().size();
  s.Run(3000, "C");
  s.Penalty(5000);
  s.Remark(0, "late remark");
  std::string bytes = s.Bytes();
  bytes[secondRunEnd - 4] ^= 0x01;  // one bit of the second run's checksum
  const JournalContents got = ReadJournal(bytes);
  EXPECT_TRUE(got.damagedTail);
  const std::vector<std::string> all = Describe(s.Runs());
  EXPECT_EQ(Describe(got.runs), (std::vector<std::string>{all[0], all[2]}));
}

TEST(JournalReading, UnreadableHeaderMakesNoContents) {
  TempFolder state;
  Session s(state.Path(), "/w");
  s.Run(1000);
  for (const std::string& bytes :
       {std::string(), s.Bytes().substr(0, 10), "garbage\n" + s.Bytes()}) {
    const JournalContents got = ReadJournal(bytes);
    EXPECT_FALSE(got.valid);
    EXPECT_TRUE(got.runs.empty());
  }
}

// A state folder for journals and a working folder for history files.
class JournalRecovery : public ::testing::Test {
 protected:
  std::string StateDir() const { return root_ / "state"; }
  std::string Work() const { return root_ / "work"; }
  void SetUp() override { std::filesystem::create_directories(Work()); }
  std::vector<std::string> Names(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // "recovered_" and the session's start, the name without its ending.
  static std::string Stem(const std::string& journalBytes) {
    return "recovered_" +
           FormatDateTime("dd_mm_yyyy_hh_nn_ss", ReadJournal(journalBytes).started, kLocale);
  }
  static std::string RecoveredName(const std::string& journalBytes, const std::string& suffix) {
    return Stem(journalBytes) + suffix + ".history";
  }

  TempFolder root_;
};

TEST_F(JournalRecovery, WritesTheRunsAsAHistoryFileAndRemovesTheJournal) {
  Session s(StateDir(), Work());
  TypicalDay(s);
  const std::string journal = s.Path();
  const std::string name = RecoveredName(s.Bytes(), "");
  s.Abandon();

  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].journal, journal);
  EXPECT_EQ(got[0].historyFile, Work() + "/" + name);
  EXPECT_EQ(got[0].runs, 4u);
  EXPECT_EQ(got[0].error, "");
  EXPECT_EQ(ReadFile(Work() + "/" + name), s.ExpectedHistory(";"));
  EXPECT_EQ(Names(Work()), std::vector<std::string>{name});  // no temporary file left
  EXPECT_TRUE(Names(StateDir()).empty());
  EXPECT_TRUE(RecoverAbandonedJournals(StateDir(), ";", kLocale).empty());
}

struct TakenCase {
  const char* label;
  friend void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.label; }
  std::vector<std::string> present;  // names already in the working folder, after the stem
  std::string expected;              // suffix of the name recovery must take
};

class RecoveryNames : public JournalRecovery, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(RecoveryNames, NeverOverwriteAFile) {
  const TakenCase& c = GetParam();
  Session s(StateDir(), Work());
  s.Run(1500, "Anna");
  const std::string bytes = s.Bytes();
  s.Abandon();
  for (const std::string& suffix : c.present) {
    std::ofstream(Work() + "/" + Stem(bytes) + suffix) << "keep " << suffix;
  }
  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ",", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, "");
  const std::string name = RecoveredName(bytes, c.expected);
  EXPECT_EQ(got[0].historyFile, Work() + "/" + name);
  EXPECT_EQ(ReadFile(Work() + "/" + name), s.ExpectedHistory(","));
  for (const std::string& suffix : c.present) {
    EXPECT_EQ(ReadFile(Work() + "/" + Stem(bytes) + suffix), "keep " + suffix);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Journal, RecoveryNames,
    ::testing::Values(TakenCase{"free", {}, ""}, TakenCase{"taken", {".history"}, "_2"},
                      TakenCase{"taken twice", {".history", "_2.history"}, "_3"},
                      // A temporary file left by a recovery that was itself cut short.
                      TakenCase{"stale temporary", {".history.part"}, ""}));

TEST_F(JournalRecovery, ARecoveryStoppedBeforeRemovingTheJournalIsNotRepeated) {
  Session s(StateDir(), Work());
  TypicalDay(s);
  const std::string name = RecoveredName(s.Bytes(), "");
  s.Abandon();
  // The earlier start linked the history file, then died before removing the journal.
  std::ofstream(Work() + "/" + name, std::ios::binary) << s.ExpectedHistory(";");

  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].historyFile, Work() + "/" + name);
  EXPECT_EQ(Names(Work()), std::vector<std::string>{name});  // no second copy
  EXPECT_TRUE(Names(StateDir()).empty());
}

TEST_F(JournalRecovery, AJournalWithNoRunIsRemovedWithoutAFileOrAReport) {
  // A session stopped before its first run, and one whose only run entry was cut short.
  Session empty(StateDir(), Work());
  const std::string emptyPath = empty.Path();
  empty.Abandon();
  Session cut(StateDir(), Work());
  cut.Run(1500, "Anna");
  const std::string cutPath = cut.Path();
  const std::string bytes = cut.Bytes();
  cut.Abandon();
  std::ofstream(cutPath, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 5);

  EXPECT_TRUE(RecoverAbandonedJournals(StateDir(), ";", kLocale).empty());
  EXPECT_TRUE(Names(StateDir()).empty());
  EXPECT_TRUE(Names(Work()).empty());
}

TEST_F(JournalRecovery, LeavesAJournalThatARunningProgramHolds) {
  auto live = std::make_unique<Session>(StateDir(), Work());
  live->Run(1000);
  EXPECT_TRUE(RecoverAbandonedJournals(StateDir(), ";", kLocale).empty());
  const std::string path = live->Path();
  live->Abandon();

  // Another program holding the lock: it is still running.
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(RecoverAbandonedJournals(StateDir(), ";", kLocale).empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(Names(Work()).empty());
  ::close(holder);

  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].runs, 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(JournalRecovery, EachJournalGoesToItsOwnWorkingFolder) {
  const std::string other = root_ / "other work";
  std::filesystem::create_directories(other);
  Session a(StateDir(), Work());
  Session b(StateDir(), other);
  EXPECT_NE(a.Path(), b.Path());
  a.Run(1000, "in work");
  b.Run(2000, "in other");
  b.Run(3000, "in other too");
  a.Penalty(5000);
  a.Abandon();
  b.Abandon();

  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [folder, session] : {std::pair{Work(), &a}, std::pair{other, &b}}) {
    const std::vector<std::string> names = Names(folder);
    ASSERT_EQ(names.size(), 1u) << folder;
    EXPECT_EQ(ReadFile(folder + "/" + names[0]), session->ExpectedHistory(";")) << folder;
  }
  EXPECT_TRUE(Names(StateDir()).empty());
}

TEST_F(JournalRecovery, KeepsAJournalWhoseHistoryCannotBeWritten) {
  for (const bool folderIsAFile : {false, true}) {
    SCOPED_TRACE(folderIsAFile ? "working folder is a file" : "working folder is gone");
    const std::string folder = root_ / (folderIsAFile ? "a file" : "gone");
    if (folderIsAFile) std::ofstream(folder) << "x";
    Session s(StateDir(), folder);
    s.Run(1000, "Anna");
    const std::string path = s.Path();
    const std::string bytes = s.Bytes();
    s.Abandon();

    const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].historyFile, "");
    EXPECT_NE(got[0].error.find("Cannot create file " + folder + "/recovered_"), std::string::npos)
        << got[0].error;
    EXPECT_EQ(ReadFile(path), bytes);

    // Once the folder is there, the next start recovers it.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
    const std::vector<Recovery> again = RecoverAbandonedJournals(StateDir(), ";", kLocale);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(ReadFile(again[0].historyFile), s.ExpectedHistory(";"));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace zelvora
