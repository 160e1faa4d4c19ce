#include "history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "competitors.h"
#include "history_reader.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

// Anna's run of the examples: 31 August 2006 14:05:09, 30 m in 1500 ms.
std::unique_ptr<TMeasurement> AnnasRun(std::int32_t penaltyMs = 0, std::string name = "Anna",
                                       std::string remark = "") {
  auto m = std::make_unique<TMeasurement>(0, 1500, EncodeDateTime(2006, 8, 31, 14, 5, 9));
  m->SetDistance(30);
  m->SetName(std::move(name));
  m->SetRemark(std::move(remark));
  if (penaltyMs) m->AddPenalty(penaltyMs);
  return m;
}

struct DetailCase {
  const char* label;
  friend void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.label; }
  std::string separator;
  std::int32_t penaltyMs;
  std::string name, remark;
  LocaleSeparators locale;
  std::string line;
};

class DetailLine : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailLine, IsBuiltFieldByField) {
  const DetailCase& c = GetParam();
  EXPECT_EQ(FormatDetailStr(*AnnasRun(c.penaltyMs, c.name, c.remark), c.separator, c.locale),
            c.line);
}

const LocaleSeparators kDot{'.', '/', ':'};
INSTANTIATE_TEST_SUITE_P(
    Table, DetailLine,
    ::testing::Values(
        DetailCase{"Plain", ";", 0, "Anna", "", kDot,
                   "31/08/2006 14:05:09;Anna;72.00;44.75;1.500;"},
        DetailCase{"OnePenalty", ";", 5000, "Anna", "", kDot,
                   "31/08/2006 14:05:09;Anna;16.62;10.33;6.500;(5.0 penalty);"},
        DetailCase{"TwoPenalties", ";", 10000, "Anna", "late", kDot,
                   "31/08/2006 14:05:09;Anna;9.39;5.84;11.500;(10.0 penalty);late"},
        // Only whole seconds of the penalty are shown; the speeds count all of it.
        DetailCase{"PartSecondDropped", ";", 1500, "Anna", "", kDot,
                   "31/08/2006 14:05:09;Anna;36.00;22.37;3.000;(1.0 penalty);"},
        DetailCase{"PenaltyBelowOneSecond", ";", 999, "", "", kDot,
                   "31/08/2006 14:05:09;;43.22;26.86;2.499;(0.0 penalty);"},
        DetailCase{"EmptySeparator", "", 0, "Anna", "", kDot,
                   "31/08/2006 14:05:09Anna72.0044.751.500"},
        DetailCase{"EmptySeparatorWithPenalty", "", 5000, "Anna", "x", kDot,
                   "31/08/2006 14:05:09Anna16.6210.336.500(5.0 penalty)x"},
        DetailCase{"LongSeparator", " | ", 5000, "Anna", "r", kDot,
                   "31/08/2006 14:05:09 | Anna | 16.62 | 10.33 | 6.500 | (5.0 penalty) | r"},
        // Nothing is quoted: a name holding the separator adds a field.
        DetailCase{"CommaInName", ",", 0, "Smith, Anna", "a,b", kDot,
                   "31/08/2006 14:05:09,Smith, Anna,72.00,44.75,1.500,a,b"},
        DetailCase{"EightBitNameUnchanged", ";", 0, "Ren\xE9", "", kDot,
                   "31/08/2006 14:05:09;Ren\xE9;72.00;44.75;1.500;"},
        DetailCase{"LocaleSeparators", ";", 5000, "Anna", "", LocaleSeparators{',', '.', '-'},
                   "31.08.2006 14-05-09;Anna;16,62;10,33;6,500;(5,0 penalty);"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DetailLineOf, MissedRunHasNoSpeedAndThirtySeconds) {
  auto m = AnnasRun(5000);
  m->SetMissed();
  m->SetRemark("missed");
  EXPECT_EQ(FormatDetailStr(*m, ";", kDot),
            "31/08/2006 14:05:09;Anna;0.00;0.00;35.000;(5.0 penalty);missed");
}

// A void or test run keeps its line and its fields; only its remark field begins with the mark,
// also in the file written at close.
TEST(DetailLineOf, VoidAndTestRunsMarkTheirRemarkField) {
  const struct {
    bool voided, test;
    const char* remark;
    const char* field;
  } cases[] = {
      {true, false, "", "VOID"},      {true, false, "wind", "VOID wind"},
      {false, true, "", "TEST"},      {false, true, "cam 2", "TEST cam 2"},
      {false, false, "wind", "wind"},
  };
  for (const auto& c : cases) {
    auto m = AnnasRun(5000);
    m->SetVoid(c.voided);
    m->SetTest(c.test);
    m->SetRemark(c.remark);
    const std::string head = "31/08/2006 14:05:09;Anna;16.62;10.33;6.500;(5.0 penalty);";
    EXPECT_EQ(FormatDetailStr(*m, ";", kDot), head + c.field) << c.field;
    std::vector<std::unique_ptr<TMeasurement>> runs;
    runs.push_back(std::move(m));
    EXPECT_EQ(ArchiveAll(runs, ";", kDot), std::vector<std::string>{head + c.field}) << c.field;
  }
}

TEST(ArchiveAll, OneLinePerRunOldestFirstWithTheSeparatorGiven) {
  std::vector<std::unique_ptr<TMeasurement>> runs;
  EXPECT_TRUE(ArchiveAll(runs, ";", kDot).empty());
  runs.push_back(AnnasRun(0, "Anna"));
  runs.push_back(AnnasRun(0, "Bert"));
  runs.push_back(AnnasRun(0, "Cleo"));
  runs[0]->AddPenalty(5000);  // added after recording: in the archive
  EXPECT_EQ(ArchiveAll(runs, "|", kDot),
            (std::vector<std::string>{"31/08/2006 14:05:09|Anna|16.62|10.33|6.500|(5.0 penalty)|",
                                      "31/08/2006 14:05:09|Bert|72.00|44.75|1.500|",
                                      "31/08/2006 14:05:09|Cleo|72.00|44.75|1.500|"}));
}

// Names come from lists in Windows-1252 or UTF-8, remarks are typed in UTF-8: a file holds them
// all in one encoding, Windows-1252 when every text has it, UTF-8 otherwise.
struct EncodingCase {
  const char* label;
  friend void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.label; }
  std::string separator;
  std::vector<std::pair<std::string, std::string>> runs;  // name and remark as held
  // The same texts as the file holds them.
  std::string fileSeparator;
  std::vector<std::pair<std::string, std::string>> file;
};

class HistoryEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(HistoryEncoding, OneEncodingPerFileReadBackAsShown) {
  const EncodingCase& c = GetParam();
  std::vector<std::unique_ptr<TMeasurement>> runs;
  std::string expected;
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    runs.push_back(AnnasRun(0, c.runs[i].first, c.runs[i].second));
    const std::string& sep = c.fileSeparator;
    expected += "31/08/2006 14:05:09" + sep + c.file[i].first + sep + "72.00" + sep + "44.75" +
                sep + "1.500" + sep + c.file[i].second + "\r\n";
  }
  TempFolder dir;
  WriteHistoryFile(dir / "a.history", ArchiveAll(runs, c.separator, kDot));
  EXPECT_EQ(dir.Read("a.history"), expected);

  // Read back, every text is what the window showed.
  const HistoryFile read = ReadHistoryFile(dir / "a.history");
  ASSERT_EQ(read.day.runs.size(), runs.size());
  EXPECT_TRUE(read.day.unread.empty());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(ToDisplayUtf8(read.day.runs[i]->GetName()), ToDisplayUtf8(runs[i]->GetName()));
    EXPECT_EQ(ToDisplayUtf8(read.day.runs[i]->GetRemark()), ToDisplayUtf8(runs[i]->GetRemark()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryEncoding,
    ::testing::Values(
        // "Björn" from a Windows-1252 list, "böig" typed: both in Windows-1252.
        EncodingCase{"Cp1252ListUtf8Remark",
                     ";",
                     {{"Bj\xF6rn", "b\xC3\xB6ig"}, {"Anna", "\xE2\x82\xAC 5"}},
                     ";",
                     {{"Bj\xF6rn", "b\xF6ig"}, {"Anna", "\x80 5"}}},
        // A remark with an arrow, which Windows-1252 lacks: the whole file in UTF-8.
        EncodingCase{"Cp1252ListRemarkBeyondCp1252",
                     ";",
                     {{"Bj\xF6rn", "wind \xE2\x86\x92 3 m/s"}, {"Fran\xE7ois", ""}},
                     ";",
                     {{"Bj\xC3\xB6rn", "wind \xE2\x86\x92 3 m/s"}, {"Fran\xC3\xA7ois", ""}}},
        // A day named from Windows-1252 lists keeps its bytes, unassigned ones included.
        EncodingCase{"Cp1252DayKeepsItsBytes",
                     ",",
                     {{"Fran\xE7ois \x80\x81\x9D", "late"}, {"Anna", ""}},
                     ",",
                     {{"Fran\xE7ois \x80\x81\x9D", "late"}, {"Anna", ""}}},
        EncodingCase{"Utf8ListFittingCp1252",
                     ";",
                     {{"J\xC3\xBCrgen", "windy"}},
                     ";",
                     {{"J\xFCrgen", "windy"}}},
        EncodingCase{"Utf8ListBeyondCp1252",
                     ";",
                     {{"\xC5\x81ukasz", ""}, {"Bj\xF6rn", ""}},
                     ";",
                     {{"\xC5\x81ukasz", ""}, {"Bj\xC3\xB6rn", ""}}},
        EncodingCase{"SeparatorBeyondCp1252",
                     " \xE2\x86\x92 ",
                     {{"Bj\xF6rn", ""}},
                     " \xE2\x86\x92 ",
                     {{"Bj\xC3\xB6rn", ""}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HistoryFileName, DayMonthYearHourMinuteSecond) {
  EXPECT_EQ(HistoryFileName(EncodeDateTime(2006, 8, 31, 18, 40, 12)),
            "31_08_2006_18_40_12.history");
  EXPECT_EQ(HistoryFileName(EncodeDateTime(2007, 1, 2, 3, 4, 5, 999)),
            "02_01_2007_03_04_05.history");
}

// A session's clips carry its start as its history file would be named then: the local time of
// the system clock's moment, cut to the second.
TEST(HistoryStem, IsTheLocalTimeOfTheSessionsStart) {
  std::tm local{};
  local.tm_year = 2007 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  const auto start =
      std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(999);
  EXPECT_EQ(HistoryStem(LocalDateTimeOf(start)), "02_01_2007_03_04_05");
  EXPECT_EQ(HistoryStem(LocalDateTimeOf(start)) + ".history",
            HistoryFileName(EncodeDateTime(2007, 1, 2, 3, 4, 5, 999)));
}

TEST(WriteHistoryFile, EachLineEndsWithCrLf) {
  TempFolder dir;
  WriteHistoryFile(dir / "a.history", {"one;Ren\xE9", "", "three"});
  EXPECT_EQ(dir.Read("a.history"), "one;Ren\xE9\r\n\r\nthree\r\n");
}

TEST(WriteHistoryFile, NoRunsGiveAnEmptyFile) {
  TempFolder dir;
  WriteHistoryFile(dir / "a.history", {});
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.history"});
  EXPECT_EQ(dir.Read("a.history"), "");
}

// Whatever holds the name, a file or a link planted there (to a private file outside the
// folder, or to nothing yet), is left as it is and the write is refused.
TEST(WriteHistoryFile, ATakenNameIsNeitherReplacedNorFollowed) {
  TempFolder dir;
  TempFolder outside;
  outside.Write("private", "secret\n");
  std::filesystem::create_directory(dir / "work");
  const std::string work = dir / "work";
  dir.Write("work/file.history", "from an earlier close\r\n");
  std::filesystem::create_symlink(outside / "private", work + "/link.history");
  std::filesystem::create_symlink(outside / "not yet", work + "/dangling.history");
  std::filesystem::create_directory(work + "/folder.history");
  for (const char* name : {"file", "link", "dangling", "folder"}) {
    const std::string path = work + "/" + name + ".history";
    try {
      WriteHistoryFile(path, {"run"});
      ADD_FAILURE() << "no error for " << name;
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
    }
  }
  EXPECT_EQ(dir.Read("work/file.history"), "from an earlier close\r\n");
  EXPECT_EQ(outside.Read("private"), "secret\n");
  EXPECT_EQ(outside.Names(), std::vector<std::string>{"private"});
  EXPECT_TRUE(std::filesystem::is_symlink(work + "/link.history"));
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.history", "file.history", "folder.history",
                                             "link.history"}));
}

TEST(WriteHistoryFile, FailureSaysWhichFileAndLeavesTheOldOne) {
  TempFolder dir;
  dir.Write("ro.history", "kept\r\n");
  chmod((dir / "ro.history").c_str(), 0444);
  for (const std::string& path : {dir / "ro.history", dir / "gone/x.history"}) {
    try {
      WriteHistoryFile(path, {"line"});
      ADD_FAILURE() << "no error for " << path;
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
    }
  }
  EXPECT_EQ(dir.Read("ro.history"), "kept\r\n");
}

}  // namespace
}  // namespace zelvora
