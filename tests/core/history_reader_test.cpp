#include "history_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "history.h"
#include "journal.h"
#include "list_texts.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

// Everything a run read back must give again, on one line. The stamp to the second: the line
// holds no milliseconds. The distance only where there is a speed: a run without one does not
// tell it.
std::string Describe(const TMeasurement& m, const LocaleSeparators& seps) {
  std::ostringstream s;
  s << m.GetNumber() << " t=" << m.RawTimeMs() << " p=" << m.GetPenaltyMs()
    << " d=" << (m.Kmh() > 0 ? m.RawDistance() : 0) << " missed=" << m.IsMissed()
    << " timedOut=" << m.IsTimedOut() << " at="
    << FormatDateTime("dd/mm/yyyy hh:nn:ss", m.GetStamp(), seps)
    // Name and remark as shown: a file holds them in its one encoding, which need not be the
    // bytes a list or the window gave them.
    << " list=[";
  for (const std::string& text : ListRowTexts(m, seps)) s << text << '|';
  s << ']';
  return s.str();
}

std::vector<std::string> Describe(const std::vector<std::unique_ptr<TMeasurement>>& runs,
                                  const LocaleSeparators& seps) {
  std::vector<std::string> out;
  for (const auto& m : runs) out.push_back(Describe(*m, seps));
  return out;
}

// A day with every kind of run the course makes: names in UTF-8 and in Windows-1252 bytes,
// penalties, remarks, a missed and a timed-out run (with and without penalty), a Duo run
// without distance, a run of 0 ms.
std::vector<std::unique_ptr<TMeasurement>> TypicalDay(const std::string& separator) {
  std::vector<std::unique_ptr<TMeasurement>> runs;
  auto add = [&](std::int32_t timeMs, std::int32_t distance, std::string name,
                 std::string remark = {}) -> TMeasurement& {
    const auto n = static_cast<std::int32_t>(runs.size());
    runs.push_back(
        std::make_unique<TMeasurement>(n, timeMs, EncodeDateTime(2026, 12, 16, 9, 5, n, 731)));
    runs.back()->SetDistance(distance);
    runs.back()->SetName(std::move(name));
    runs.back()->SetRemark(std::move(remark));
    return *runs.back();
  };
  add(1500, 30, "Anna");
  add(1234, 30, "J\xC3\xBCrgen M\xC3\xBCller", "windy").AddPenalty(5000);  // UTF-8
  add(2345, 30, "Bj\xF6rn \x80 Fran\xE7ois").AddPenalty(10000);            // Windows-1252
  add(1, 30, "");
  TMeasurement& missed = add(1800, 30, "Chris", "\"MISSED\" ");
  missed.SetMissed();
  TMeasurement& late = add(7000, 30, "Dora", "\"TIMEOUT\" later");
  late.SetTimedOut();
  late.AddPenalty(5000);
  add(30000, 0, "Duo");                                      // Duo: no distance
  add(0, 30, "Same millisecond");                            // no time: no speed
  add(15000, 1, " spaces kept ", "  remark with blanks  ");  // 0.24 km/h
  add(1499, 100, "Eve", "a remark" + separator + "holding the separator");
  add(1620, 45, "Smith" + separator + " John", separator);
  return runs;
}

struct RoundTripCase {
  const char* label;
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }
  std::string separator;
  LocaleSeparators locale;
};

class HistoryRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(HistoryRoundTrip, EveryRunComesBackWithItsTexts) {
  const RoundTripCase& c = GetParam();
  const auto runs = TypicalDay(c.separator);
  const std::vector<std::string> lines = ArchiveAll(runs, c.separator, c.locale);
  const HistoryDay day = ReadHistory(HistoryText(lines));

  EXPECT_TRUE(day.unread.empty()) << day.unread.front().text;
  EXPECT_EQ(day.separator, c.separator);
  EXPECT_EQ(day.locale.decimal, c.locale.decimal);
  EXPECT_EQ(Describe(day.runs, c.locale), Describe(runs, c.locale));
  EXPECT_EQ(ArchiveAll(day.runs, c.separator, c.locale), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Separators, HistoryRoundTrip,
    ::testing::Values(RoundTripCase{"Semicolon", ";", {}},
                      RoundTripCase{"CommaTheDefault", ",", {}},
                      RoundTripCase{"CommaWithDecimalComma", ",", {',', '.', ':'}},
                      RoundTripCase{"Empty", "", {}}, RoundTripCase{"Tab", "\t", {}},
                      RoundTripCase{"SeveralCharacters", " | ", {'.', '-', '.'}},
                      RoundTripCase{"DigitsAndPoint", "1.0", {}},
                      RoundTripCase{"Blank", " ", {',', '.', ':'}}),
    [](const auto& info) { return std::string(info.param.label); });

// Where a name or remark holds the separator: the name is the shortest text after which the
// values follow, and the remark is the rest of the line.
struct SplitCase {
  const char* label;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }
  std::string line;
  std::string name, remark;
  std::int32_t penaltyMs;
};

class FieldHoldingTheSeparator : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FieldHoldingTheSeparator, IsResolvedByTheValues) {
  const SplitCase& c = GetParam();
  // Two plain lines first, so that the separator is known from the file.
  const std::string text =
      "31/08/2006 14:05:09,Anna,72.00,44.75,1.500,\r\n"
      "31/08/2006 14:05:10,Bob,72.00,44.75,1.500,\r\n" +
      c.line + "\r\n";
  const HistoryDay day = ReadHistory(text);
  ASSERT_EQ(day.separator, ",");
  ASSERT_EQ(day.runs.size(), 3u);
  EXPECT_TRUE(day.unread.empty());
  EXPECT_EQ(day.runs[2]->GetName(), c.name);
  EXPECT_EQ(day.runs[2]->GetRemark(), c.remark);
  EXPECT_EQ(day.runs[2]->GetPenaltyMs(), c.penaltyMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldHoldingTheSeparator,
    ::testing::Values(
        SplitCase{"NameWithSeparator", "31/08/2006 14:05:11,Smith, John,72.00,44.75,1.500,",
                  "Smith, John", "", 0},
        SplitCase{"RemarkWithSeparators",
                  "31/08/2006 14:05:11,Anna,72.00,44.75,1.500,wind, rain, 3.00,2.00,1.000,", "Anna",
                  "wind, rain, 3.00,2.00,1.000,", 0},
        SplitCase{"BothWithSeparators", "31/08/2006 14:05:11,A,B,72.00,44.75,1.500,c,d", "A,B",
                  "c,d", 0},
        SplitCase{"NameEndingInNumbersThatDoNotAgree",
                  "31/08/2006 14:05:11,X,1.00,2.00,3.000,72.00,44.75,1.500,", "X,1.00,2.00,3.000",
                  "", 0},
        // A name whose tail reads as values that agree is cut there: the rest goes to the
        // remark. The line the run gives back is still the same line.
        SplitCase{"NameHoldingAgreeingValues",
                  "31/08/2006 14:05:11,X,72.00,44.75,1.500,Y,72.00,44.75,1.500,", "X",
                  "Y,72.00,44.75,1.500,", 0},
        SplitCase{"PenaltyPieceBeforeTheRemark",
                  "31/08/2006 14:05:11,Anna,16.62,10.33,6.500,(5.0 penalty),late", "Anna", "late",
                  5000},
        // A remark typed to look like a penalty piece counts as one.
        SplitCase{"RemarkLookingLikeAPenalty",
                  "31/08/2006 14:05:11,Anna,16.62,10.33,6.500,(5.0 penalty),", "Anna", "", 5000}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HistoryReader, LinesThatDoNotReadAreKeptInPlace) {
  const std::string text =
      "garbage at the top\r\n"
      "31/08/2006 14:05:09;Anna;72.00;44.75;1.500;\r\n"
      "\r\n"
      "31/08/2006 14:05:10;Bob;99.99;44.75;1.500;\r\n"   // speeds that do not agree
      "31/02/2006 14:05:10;Bob;72.00;44.75;1.500;\r\n"   // no such day
      "31/08/2006 14:05:11;Cleo;72.00;44.75;1.500;ok\n"  // a lone LF ends a line too
      "31/08/2006 14:05:12;Dan;72.00;44";                // cut short by a crash
  const HistoryDay day = ReadHistory(text);
  ASSERT_EQ(day.runs.size(), 2u);
  EXPECT_EQ(day.runs[0]->GetName(), "Anna");
  EXPECT_EQ(day.runs[0]->GetNumber(), 1);  // its line's place: the unread line keeps its number
  EXPECT_EQ(day.runs[1]->GetName(), "Cleo");
  EXPECT_EQ(day.runs[1]->GetRemark(), "ok");
  ASSERT_EQ(day.unread.size(), 5u);
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {1, "garbage at the top"},
      {3, ""},
      {4, "31/08/2006 14:05:10;Bob;99.99;44.75;1.500;"},
      {5, "31/02/2006 14:05:10;Bob;72.00;44.75;1.500;"},
      {7, "31/08/2006 14:05:12;Dan;72.00;44"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(day.unread[i].lineNumber, expected[i].first);
    EXPECT_EQ(day.unread[i].text, expected[i].second);
  }
}

TEST(HistoryReader, NothingReadableKeepsEveryLine) {
  const HistoryDay day = ReadHistory(std::string("\x01\x02\r\nno runs\r\n\0nul", 17));
  EXPECT_TRUE(day.runs.empty());
  ASSERT_EQ(day.unread.size(), 3u);
  EXPECT_EQ(day.unread[2].text, std::string("\0nul", 4));
  EXPECT_TRUE(ReadHistory("").unread.empty());
}

TEST(HistoryReader, LinesMadeOfValuesEverywhereAreKeptUnread) {
  // Values that do not agree at every separator, and a run of digits as long as the line: read
  // in bounded time, kept as unread lines.
  std::string values = "16/12/2026 09:05:00,";
  while (values.size() < kMaxHistoryLineBytes - 20) values += "1.00,1.00,1.000,";
  const std::string digits = "16/12/2026 09:05:01," + std::string(kMaxHistoryLineBytes - 40, '7');
  std::string text = "16/12/2026 09:05:02,Anna,72.00,44.75,1.500,\r\n";
  for (int i = 0; i < 50; ++i) text += values + "\r\n" + digits + "\r\n";
  const HistoryDay day = ReadHistory(text);
  ASSERT_EQ(day.runs.size(), 1u);
  EXPECT_EQ(day.unread.size(), 100u);
  EXPECT_EQ(day.unread[0].text, values);
}

TEST(HistoryReader, ExponentFormsOfHugeValuesReadBack) {
  // 1 ms over 30 m is 108000 km/h; a penalty of more than 999 s has its exponent form.
  std::vector<std::unique_ptr<TMeasurement>> runs;
  runs.push_back(std::make_unique<TMeasurement>(0, 1, EncodeDateTime(2026, 1, 2, 3, 4, 5)));
  runs.back()->SetDistance(30);
  runs.push_back(std::make_unique<TMeasurement>(1, 1, EncodeDateTime(2026, 1, 2, 3, 4, 6)));
  runs.back()->SetDistance(30000);
  runs.push_back(std::make_unique<TMeasurement>(2, 1500, EncodeDateTime(2026, 1, 2, 3, 4, 7)));
  runs.back()->SetDistance(30);
  runs.back()->AddPenalty(1000000);
  const auto lines = ArchiveAll(runs, ";", {});
  ASSERT_NE(lines[1].find("E+"), std::string::npos);
  ASSERT_NE(lines[2].find("E+"), std::string::npos);
  const HistoryDay day = ReadHistory(HistoryText(lines));
  EXPECT_TRUE(day.unread.empty());
  EXPECT_EQ(ArchiveAll(day.runs, ";", {}), lines);
}

TEST(HistoryReader, ReadsTheFileTheCloseWrites) {
  TempFolder folder;
  const auto runs = TypicalDay(",");
  const std::string path = folder / HistoryFileName(EncodeDateTime(2026, 12, 16, 18, 0, 0));
  WriteHistoryFile(path, ArchiveAll(runs, ",", {}));
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  const HistoryFile file = ReadHistoryFile(path);
  ASSERT_EQ(file.status, ReadStatus::kOk);
  EXPECT_TRUE(file.day.unread.empty());
  EXPECT_EQ(Describe(file.day.runs, {}), Describe(runs, {}));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
}

TEST(HistoryReader, ReadsARecoveredFile) {
  TempFolder state, work;
  const auto runs = TypicalDay(";");
  {
    Journal journal(state.Path(), work.Path());
    for (const auto& m : runs) journal.RunRecorded(*m);
  }  // the program dies: the journal stays
  const std::vector<Recovery> found = RecoverAbandonedJournals(state.Path(), ";", {});
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].error, "");
  EXPECT_NE(found[0].historyFile.find("recovered_"), std::string::npos);

  const HistoryFile file = ReadHistoryFile(found[0].historyFile);
  ASSERT_EQ(file.status, ReadStatus::kOk);
  EXPECT_TRUE(file.day.unread.empty());
  EXPECT_EQ(Describe(file.day.runs, {}), Describe(runs, {}));
}

TEST(HistoryReader, OnlyRegularFilesAreRead) {
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "dir");
  EXPECT_EQ(ReadHistoryFile(folder / "fifo").status, ReadStatus::kNotRegular);
  EXPECT_EQ(ReadHistoryFile(folder / "dir").status, ReadStatus::kNotRegular);
  EXPECT_EQ(ReadHistoryFile(folder / "none").status, ReadStatus::kMissing);
  EXPECT_EQ(HistoryReadError("x.history", ReadStatus::kNotRegular),
            "Cannot open file x.history: it is not a regular file");
}

}  // namespace
}  // namespace zelvora
