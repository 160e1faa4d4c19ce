#include "journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "disk_faults.h"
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
  Journal* GetJournal() { return journal_.get(); }
  void Note(const Journal::HistoryNote& note) { ASSERT_TRUE(journal_->NoteHistory(note)); }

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

// A correction restates the run whole with its marks; a test run keeps its mark from the first
// entry; a reinstated run loses the void mark again. A catch-up restates the marks too.
TEST(JournalReading, GivesBackCorrectionsAndTheVoidAndTestMarks) {
  TempFolder state;
  Session s(state.Path(), "/w");
  TypicalDay(s);
  Journal& journal = *s.GetJournal();
  TMeasurement& first = *s.Runs()[0];
  first.SetName("Anna Berg");
  first.ChangePenalty(-2000);
  first.SetVoid(true);
  journal.RunCorrected(first);
  auto test = std::make_unique<TMeasurement>(s.NextNumber(), 1800, NowDateTime());
  test->SetTest(true);
  s.Add(std::move(test));
  TMeasurement& second = *s.Runs()[1];
  second.SetVoid(true);
  journal.RunCorrected(second);
  second.SetVoid(false);
  journal.RunCorrected(second);
  s.Remark(0, "after the correction");  // a later remark keeps the corrected run's marks
  const auto marks = [](const std::vector<std::unique_ptr<TMeasurement>>& runs) {
    std::vector<std::string> out;
    for (const auto& m : runs) {
      out.push_back(Describe(*m) + (m->IsVoid() ? " void" : "") + (m->IsTest() ? " test" : ""));
    }
    return out;
  };
  JournalContents got = ReadJournal(s.Bytes());
  EXPECT_FALSE(got.damagedTail);
  EXPECT_EQ(marks(got.runs), marks(s.Runs()));
  ASSERT_TRUE(got.runs[0]->IsVoid());
  EXPECT_EQ(got.runs[0]->GetPenaltyMs(), 3000);
  EXPECT_TRUE(got.runs.back()->IsTest());
  journal.CatchUp(s.Runs());
  got = ReadJournal(s.Bytes());
  EXPECT_EQ(marks(got.runs), marks(s.Runs()));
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
                      TakenCase{"stale temporary", {".history.part"}, ""}),
    [](const ::testing::TestParamInfo<TakenCase>& info) {
      std::string name = info.param.label;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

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

// ---- Crafted journals --------------------------------------------------------------------

// A journal of `entries`, each sealed as the journal seals its own.
std::string Crafted(const std::vector<std::string>& entries) {
  char crc[16];
  std::string out;
  for (const std::string& body : entries) {
    std::snprintf(crc, sizeof crc, " *%08x\n", Crc32(body));
    out += body + crc;
  }
  return out;
}

const std::string kHeader = "H 1 x2f77 40e5e0b3e8d4fdf4";  // "/w", 17 May 2024
const std::string kStamp = "40e5e0b3e8d4fdf4";

// Every field outside what a real session can produce makes its entry one that is skipped,
// like a damaged one; the entries around it are kept.
TEST(JournalReading, FieldsOutsideARealSessionAreSkipped) {
  const std::string good = "R 1 1500 0 30 0 0 " + kStamp + " x41 x";
  struct Case {
    const char* label;
    std::string entry;
  };
  for (const Case& c : {
           Case{"negative number", "R -1 1500 0 30 0 0 " + kStamp + " x41 x"},
           Case{"huge number", "R 99999999999 1500 0 30 0 0 " + kStamp + " x41 x"},
           Case{"number beyond 64 bits", "R 99999999999999999999 1500 0 30 0 0 " + kStamp + " x x"},
           Case{"negative time", "R 2 -5 0 30 0 0 " + kStamp + " x41 x"},
           Case{"time of days", "R 2 2147483647 0 30 0 0 " + kStamp + " x41 x"},
           Case{"negative penalty", "R 2 1500 -2147483648 30 0 0 " + kStamp + " x41 x"},
           Case{"penalty beyond 32 bits", "R 2 1500 2147483648 30 0 0 " + kStamp + " x41 x"},
           Case{"negative distance", "R 2 1500 0 -1 0 0 " + kStamp + " x41 x"},
           Case{"distance 101", "R 2 1500 0 101 0 0 " + kStamp + " x41 x"},
           Case{"missed 2", "R 2 1500 0 30 2 0 " + kStamp + " x41 x"},
           Case{"missed and timed out", "R 2 30000 0 30 1 1 " + kStamp + " x41 x"},
           Case{"NaN stamp", "R 2 1500 0 30 0 0 7ff8000000000000 x41 x"},
           Case{"infinite stamp", "R 2 1500 0 30 0 0 7ff0000000000000 x41 x"},
           Case{"stamp before 1900", "R 2 1500 0 30 0 0 c000000000000000 x41 x"},
           Case{"odd hex", "R 2 1500 0 30 0 0 " + kStamp + " x4 x"},
           Case{"upper-case hex", "R 2 1500 0 30 0 0 " + kStamp + " x4A x"},
           Case{"sign in hex", "R 2 1500 0 30 0 0 " + kStamp + " x-1 x"},
           Case{"plus sign", "R 2 +1500 0 30 0 0 " + kStamp + " x41 x"},
           Case{"penalty of days", "P 1 2147483648"},
           Case{"negative penalty change", "P 1 -5000"},
           Case{"penalty for no number", "P x 5000"},
           Case{"unknown kind", "Q 1 5000"},
           Case{"sealed empty entry", ""},
           Case{"sealed blanks", "   "},
       }) {
    SCOPED_TRACE(c.label);
    const JournalContents got = ReadJournal(Crafted({kHeader, good, c.entry, "P 1 5000"}));
    EXPECT_TRUE(got.valid);
    EXPECT_TRUE(got.damagedTail);
    ASSERT_EQ(got.runs.size(), 1u);
    EXPECT_EQ(got.runs[0]->GetNumber(), 1);
    EXPECT_EQ(got.runs[0]->GetPenaltyMs(), 5000);
    // The run's texts can be built: nothing in it is beyond the arithmetic.
    EXPECT_FALSE(FormatDetailStr(*got.runs[0], ";", kLocale).empty());
  }
  // The edges of the ranges are what a session can produce, and are kept.
  const JournalContents edges =
      ReadJournal(Crafted({kHeader, "R 0 86400000 2147483647 100 0 1 " + kStamp + " x x",
                           "P 0 2147483647", "R 100000000 0 0 0 1 0 " + kStamp + " x x"}));
  EXPECT_FALSE(edges.damagedTail);
  ASSERT_EQ(edges.runs.size(), 2u);
  EXPECT_EQ(edges.runs[0]->GetPenaltyMs(), 2147483647);
  EXPECT_FALSE(FormatDetailStr(*edges.runs[0], ";", kLocale).empty());
  // A header of another version, or with a NUL in its folder, is no journal of ours.
  EXPECT_FALSE(ReadJournal(Crafted({"H 2 x2f77 " + kStamp})).valid);
  EXPECT_FALSE(ReadJournal(Crafted({"H 1 x2f0077 " + kStamp})).valid);
}

TEST(Measurement, PenaltiesHoldAtTheLimitInsteadOfWrapping) {
  TMeasurement m(0, 1500, 0);
  m.AddPenalty(2'000'000'000);
  m.AddPenalty(2'000'000'000);
  EXPECT_EQ(m.GetPenaltyMs(), 2147483647);
  m.AddPenalty(-2'147'483'647);
  m.AddPenalty(-2'000'000'000);
  m.AddPenalty(-2'000'000'000);
  EXPECT_EQ(m.GetPenaltyMs(), -2147483647 - 1);
}

// ---- The close, stopped at each step ------------------------------------------------------

enum CloseStep { kNothing, kCreated, kNoted, kWritten, kLinked, kFinished, kRetired };

const char* StepName(int step) {
  static const char* names[] = {"before the close", "file created", "journal noted",
                                "file written",     "name linked",  "name synced",
                                "journal retired"};
  return names[step];
}

// The close of a session with a journal, stopped after `steps` of its steps as a kill or a
// power cut stops it, and the next start: in every case the runs are in exactly one file of
// the working folder, whole, and the journal is gone.
TEST_F(JournalRecovery, ACloseStoppedAtAnyStepLeavesTheRunsInExactlyOneFile) {
  for (int steps = kNothing; steps <= kRetired; ++steps) {
    SCOPED_TRACE(StepName(steps));
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    auto journal = std::make_unique<Journal>(StateDir(), Work());
    std::vector<std::unique_ptr<TMeasurement>> runs;
    for (int i = 0; i < 3; ++i) {
      runs.push_back(std::make_unique<TMeasurement>(i, 1000 + i, NowDateTime()));
      runs.back()->SetDistance(30);
      journal->RunRecorded(*runs.back());
    }
    runs[1]->AddPenalty(5000);
    journal->PenaltyChanged(*runs[1]);
    const std::string text = HistoryText(ArchiveAll(runs, ";", kLocale));
    const std::string history = Work() + "/16_12_2026_07_00_00.history";

    HistoryCommit close(journal.get(), history, text);
    if (steps >= kCreated) close.Create();
    if (steps >= kNoted) close.Note();
    if (steps >= kWritten) close.Write();
    if (steps >= kLinked) close.Link();
    if (steps >= kFinished) close.Finish();
    if (steps >= kRetired) journal->Retire();
    journal.reset();  // the process ends here: its descriptors close, its lock goes

    const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
    EXPECT_EQ(got.size(), steps == kRetired ? 0u : 1u);
    const std::vector<std::string> names = Names(Work());
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(ReadFile(Work() + "/" + names[0]), text);
    const bool named = steps >= kLinked;
    EXPECT_EQ(names[0] == "16_12_2026_07_00_00.history", named) << names[0];
    if (!got.empty()) {
      EXPECT_EQ(got[0].alreadySaved, named);
      EXPECT_EQ(got[0].historyFile, Work() + "/" + names[0]);
      EXPECT_EQ(got[0].runs, 3u);
    }
    EXPECT_TRUE(Names(StateDir()).empty());
  }
}

// A note whose file is not the one written (another file took the name, or a change came
// after the note) does not stop the recovery.
TEST_F(JournalRecovery, ANoteOfAFileThatIsNotWholeIsRecoveredAnyway) {
  for (const std::string how : {"other content", "link", "change after note"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    auto s = std::make_unique<Session>(StateDir(), Work());
    s->Run(1500, "Anna");
    const std::string text = s->ExpectedHistory(";");
    const std::string history = Work() + "/h.history";
    std::ofstream(history, std::ios::binary) << (how == "other content" ? "x" + text : text);
    if (how == "link") {
      std::filesystem::remove(history);
      std::ofstream(root_ / "elsewhere", std::ios::binary) << text;
      std::filesystem::create_symlink(root_ / "elsewhere", history);
    }
    s->Note({history, text.size(), Crc32(text), ""});
    if (how == "change after note") s->Penalty(5000);
    const std::string expected = s->ExpectedHistory(";");
    s->Abandon();

    const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].alreadySaved);
    EXPECT_EQ(ReadFile(got[0].historyFile), expected);
    EXPECT_EQ(got[0].historyFile.find("/recovered_"), Work().size());
  }
}

// A link planted at the close's name is neither followed nor replaced: the close is refused
// with the file's name, and the journal is kept, so the next start recovers the runs.
TEST_F(JournalRecovery, ALinkPlantedAtTheHistoryNameIsRefusedAndTheJournalKept) {
  const std::string outside = root_ / "private";
  std::ofstream(outside) << "private\n";
  auto s = std::make_unique<Session>(StateDir(), Work());
  s->Run(1500, "Anna");
  const std::string text = s->ExpectedHistory(";");
  const std::string history = Work() + "/h.history";
  std::filesystem::create_symlink(outside, history);
  try {
    HistoryCommit(s->GetJournal(), history, text).Run();
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + history);
  }
  EXPECT_EQ(ReadFile(outside), "private\n");
  EXPECT_TRUE(std::filesystem::is_symlink(history));
  s->Abandon();
  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].alreadySaved);
  EXPECT_EQ(ReadFile(got[0].historyFile), text);
  EXPECT_EQ(ReadFile(outside), "private\n");
}

// ---- Notes of the result sinks -------------------------------------------------------------

// A sink's note goes beside the runs and comes back with them, last word first; a catch-up after
// a failure restates it; and a close keeps the journal while the sink lacks runs, for the next
// start to send them from, without a second copy of the history.
TEST_F(JournalRecovery, ASinksNoteIsKeptRestatedAndKeepsTheJournalPastAClose) {
  const std::string note = "broker zelvora/lane2/run/20261216T131730.123Z/";
  using Notes = std::map<std::string, bool>;
  for (const bool lacking : {true, false}) {
    SCOPED_TRACE(lacking ? "the sink lacks runs at the close" : "the sink lacks none");
    std::filesystem::remove_all(StateDir());
    auto s = std::make_unique<Session>(StateDir(), Work());
    s->GetJournal()->NoteSink(note, false);
    s->Run(1500, "Anna");
    s->GetJournal()->NoteSink(note, true);
    EXPECT_EQ(ReadJournal(s->Bytes()).sinkNotes, (Notes{{note, true}}));

    // The disk fills: the note's change waits, and the catch-up restates it with the runs.
    const int fd = test::DescriptorOf(s->Path());
    ASSERT_GE(fd, 0);
    test::FailWrites(fd, ENOSPC, 10);
    s->Run(1600, "Ben");
    s->GetJournal()->NoteSink(note, lacking);
    test::HealDisk();
    s->GetJournal()->CatchUp(s->Runs());
    const JournalContents read = ReadJournal(s->Bytes());
    EXPECT_EQ(read.sinkNotes, (Notes{{note, lacking}}));
    EXPECT_EQ(read.runs.size(), 2u);

    // The close writes the history and retires the journal; a note after the history note is no
    // change of the runs.
    const std::string text = s->ExpectedHistory(";");
    const std::string history = Work() + "/close.history";
    std::filesystem::remove(history);
    HistoryCommit(s->GetJournal(), history, text).Run();
    s->GetJournal()->NoteSink(note, lacking);
    const std::string path = s->Path();
    s->GetJournal()->Retire();
    s.reset();
    EXPECT_EQ(std::filesystem::exists(path), lacking);
    if (!lacking) continue;
    std::vector<HeldJournal> held = ReadAbandonedJournals(StateDir());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].Contents().sinkNotes, (Notes{{note, true}}));
    EXPECT_EQ(Describe(held[0].Contents().runs), Describe(read.runs));
    // Held by a reader: a recovery leaves it for a later start.
    EXPECT_TRUE(RecoverAbandonedJournals(StateDir(), ";", kLocale).empty());
    held.clear();
    const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].alreadySaved);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// ---- A disk that fails under the journal ---------------------------------------------------

// Waits, with a generous deadline, until the journal's syncing thread has told its news.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The disk fills up under the journal, in the middle of an entry: the failure is told at once,
// nothing is appended to the half-written entry, and once the disk takes writes again the
// journal restates every run in memory, so that a kill then loses nothing.
TEST_F(JournalRecovery, AFullDiskIsToldAndEveryRunInMemoryCatchesUp) {
  for (const std::size_t bytesTaken : {std::size_t{0}, std::size_t{20}}) {
    SCOPED_TRACE(bytesTaken ? "disk full in the middle of an entry" : "disk full");
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    Session s(StateDir(), Work());
    std::atomic<int> told{0};
    s.GetJournal()->SetHealthSink([&told] { ++told; });
    s.Run(1000, "before");
    const int fd = test::DescriptorOf(s.Path());
    ASSERT_GE(fd, 0);

    test::FailWrites(fd, ENOSPC, bytesTaken);
    s.Run(2000, "during");
    EXPECT_EQ(told.load(), 1);
    const std::string error = s.GetJournal()->LastError();
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find(s.Path()), std::string::npos) << error;
    EXPECT_TRUE(s.GetJournal()->NeedsCatchUp());
    // Further changes are not appended to the damage; trying again while full changes nothing.
    s.Penalty(5000);
    s.Remark(0, "changed while full");
    s.GetJournal()->CatchUp(s.Runs());
    EXPECT_TRUE(s.GetJournal()->NeedsCatchUp());
    EXPECT_EQ(told.load(), 1);

    test::HealDisk();
    s.GetJournal()->CatchUp(s.Runs());
    EXPECT_FALSE(s.GetJournal()->NeedsCatchUp());
    ASSERT_TRUE(WaitFor([&] { return s.GetJournal()->LastError().empty(); }));
    EXPECT_EQ(told.load(), 2);
    s.Run(3000, "after");
    const std::string expected = s.ExpectedHistory(";");
    const std::string path = s.Path();
    s.Abandon();

    const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].runs, 3u);
    EXPECT_EQ(ReadFile(got[0].historyFile), expected);
  }
}

// A sync that fails (the disk could not take what was written) is told from the syncing thread,
// and the runs are restated once syncs go through again.
TEST_F(JournalRecovery, AFailedSyncIsToldAndCaughtUp) {
  Session s(StateDir(), Work());
  std::atomic<int> told{0};
  s.GetJournal()->SetHealthSink([&told] { ++told; });
  const int fd = test::DescriptorOf(s.Path());
  ASSERT_GE(fd, 0);
  test::FailSyncs(fd, EIO);
  s.Run(1000, "A");
  ASSERT_TRUE(WaitFor([&] { return told.load() == 1; }));
  EXPECT_NE(s.GetJournal()->LastError().find("Input/output error"), std::string::npos);
  EXPECT_TRUE(s.GetJournal()->NeedsCatchUp());
  test::HealDisk();
  s.Run(2000, "B");  // not appended alone: the caller restates everything
  s.GetJournal()->CatchUp(s.Runs());
  ASSERT_TRUE(WaitFor([&] { return s.GetJournal()->LastError().empty(); }));
  EXPECT_EQ(told.load(), 2);
  const std::string expected = s.ExpectedHistory(";");
  s.Abandon();
  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ReadFile(got[0].historyFile), expected);
}

// A FIFO or a folder named like a journal is no journal: the start neither hangs nor
// removes it.
TEST_F(JournalRecovery, AFifoOrAFolderNamedLikeAJournalIsLeftAlone) {
  std::filesystem::create_directories(StateDir());
  ASSERT_EQ(mkfifo((StateDir() + "/session-1-2.journal").c_str(), 0600), 0);
  std::filesystem::create_directory(StateDir() + "/session-3-4.journal");
  std::filesystem::create_symlink("/dev/zero", StateDir() + "/session-5-6.journal");
  Session s(StateDir(), Work());
  s.Run(1000, "A");
  s.Abandon();
  const std::vector<Recovery> got = RecoverAbandonedJournals(StateDir(), ";", kLocale);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].runs, 1u);
  EXPECT_EQ(Names(StateDir()),
            (std::vector<std::string>{"session-1-2.journal", "session-3-4.journal",
                                      "session-5-6.journal"}));
}

}  // namespace
}  // namespace zelvora
