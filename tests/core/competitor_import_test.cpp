#include "competitor_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_folder.h"

namespace zelvora {

void PrintTo(const CompetitorRow& r, std::ostream* os) {
  *os << "{" << r.bib << "|" << r.name << "|" << r.group << "|" << r.club << "}";
}
void PrintTo(const ImportProblem& p, std::ostream* os) {
  *os << "{line " << p.line << " \"" << p.text << "\": " << p.why << "}";
}

namespace {

using testing::TempFolder;
using Rows = std::vector<CompetitorRow>;
using namespace std::string_literals;

// A problem's line and the start of its reason, enough to tell them apart.
struct Expected {
  int line;
  std::string text;
  std::string why;
};

void ExpectProblems(const ImportPreview& p, const std::vector<Expected>& want,
                    const std::string& input) {
  ASSERT_EQ(p.problems.size(), want.size()) << ::testing::PrintToString(input) << "\n"
                                            << ::testing::PrintToString(p.problems);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p.problems[i].line, want[i].line) << input;
    EXPECT_EQ(p.problems[i].text, want[i].text) << input;
    EXPECT_EQ(p.problems[i].why.rfind(want[i].why, 0), 0u)
        << p.problems[i].why << " / " << want[i].why;
  }
}

struct Case {
  std::string input;
  Rows rows;
  std::vector<Expected> problems;
};

TEST(ReadCompetitorText, ClassesBibsAndNames) {
  const std::vector<Case> cases = {
      {"Anna Berg\r\nBert Ek\r\n", {{"", "Anna Berg", "", ""}, {"", "Bert Ek", "", ""}}, {}},
      // A *** header starts a class, a bare one ends it; empty lines are passed over.
      {"*** Women ***\n\n12 Anna Berg\n12A\tCleo Dahl\n***\nBert Ek\n* Men *** \nDan Fors\n",
       {{"12", "Anna Berg", "Women", ""},
        {"12A", "Cleo Dahl", "Women", ""},
        {"", "Bert Ek", "", ""},
        {"", "Dan Fors", "Men", ""}},
       {}},
      // A bib is digits and one letter at most, then a blank; anything else is the name.
      {"7\n12AB Anna\n12-Bert\n  44   Cleo Dahl  \n3 \n1st Dan\n",
       {{"", "7", "", ""},
        {"", "12AB Anna", "", ""},
        {"", "12-Bert", "", ""},
        {"44", "Cleo Dahl", "", ""},
        {"", "3", "", ""},
        {"", "1st Dan", "", ""}},
       {}},
      // Windows-1252 bytes are read as the list box shows them; control characters are blanks.
      {"5 Ren\xE9 M\xFCller\n6 Zo\xC3\xAB\x01X\n",
       {{"5", "Ren\xC3\xA9 M\xC3\xBCller", "", ""}, {"6", "Zo\xC3\xAB X", "", ""}},
       {}},
      // A bib given twice: the later row is left out (case of the letter does not matter).
      {"*** A ***\n1 Anna\n2 Bert\n1 Cleo\n2b Dan\n2B Eva\n",
       {{"1", "Anna", "A", ""}, {"2", "Bert", "A", ""}, {"2b", "Dan", "A", ""}},
       {{4, "1 Cleo", "bib 1 is already given on line 2"},
        {6, "2B Eva", "bib 2B is already given on line 5"}}},
      // Fields longer than their bounds.
      {"Anna\n" + std::string(201, 'x') + "\n" + std::string(17, '1') + " Bert\n*** " +
           std::string(101, 'c') + " ***\nCleo\n",
       {{"", "Anna", "", ""}, {"", "Cleo", "", ""}},
       {{2, std::string(120, 'x') + "\xE2\x80\xA6", "the name is longer than 200 bytes"},
        {3, std::string(17, '1') + " Bert", "the bib is longer than 16 bytes"},
        {4, "*** " + std::string(101, 'c') + " ***", "the class is longer than 100 bytes"}}},
      // A NUL byte ends the text: its line and the rest are not read, and that is told.
      {"Anna\nBe\0rt\nCleo\n"s, {{"", "Anna", "", ""}}, {{2, "Be", "a NUL byte"}}},
      {"Anna\n\0Cleo\n"s, {{"", "Anna", "", ""}}, {{2, "", "a NUL byte"}}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    const auto p = ReadCompetitorText(c.input);
    EXPECT_EQ(p.rows, c.rows) << ::testing::PrintToString(c.input);
    ExpectProblems(p, c.problems, c.input);
  }
}

TEST(ReadCompetitorCsv, HeadersInAnyOrderCaseAndSeparator) {
  const Rows two = {{"12", "Anna Berg", "Women", "SK Nord"}, {"7", "Bert Ek", "Open", ""}};
  const std::vector<std::string> inputs = {
      "bib,name,class,club\n12,Anna Berg,Women,SK Nord\n7,Bert Ek,Open,\n",
      "Club;CLASS;Name;Bib\r\nSK Nord;Women;Anna Berg;12\r\n;Open;Bert Ek;7\r\n",
      "\xEF\xBB\xBF name , Start Number ,Category,Nation,Remarks\n"
      "Anna Berg,12,Women,SK Nord,fast\nBert Ek,7,Open\n",
      "#\tAthlete\tDivision\tTeam\n12\tAnna Berg\tWomen\tSK Nord\n7\tBert Ek\tOpen\t\n",
      // Blank lines and rows of empty fields are passed over; a missing last line break is fine.
      "\n\nnr;competitor;group;country\n\n12;Anna Berg;Women;SK Nord\n;;;\n7;Bert Ek;Open",
  };
  for (const auto& input : inputs) {
    const auto p = ReadCompetitorCsv(input);
    EXPECT_EQ(p.rows, two) << ::testing::PrintToString(input);
    EXPECT_TRUE(p.problems.empty()) << ::testing::PrintToString(p.problems);
  }
  // A separator inside a quoted header does not count; "bib;no" is no column of ours.
  const auto p = ReadCompetitorCsv("\"bib;no\",name,class\n12,Anna Berg;x,Women\n");
  EXPECT_EQ(p.rows, (Rows{{"", "Anna Berg;x", "Women", ""}}));
  EXPECT_TRUE(p.problems.empty()) << ::testing::PrintToString(p.problems);
}

TEST(ReadCompetitorCsv, QuotesAndBadRowsNamedByTheirLine) {
  const std::vector<Case> cases = {
      // Quoted separators, doubled quotes, a line break inside quotes (the rows after it
      // count it), a quote inside an unquoted field kept as it is.
      {"name,club\n\"Berg, Anna\",\"SK \"\"Nord\"\"\"\n\"Bert\nEk\",x\nCleo \"C\" Dahl,\n"
       "\"Dan\"x,y\n,Lone club\nDan,\"\"\n",
       {{"", "Berg, Anna", "", "SK \"Nord\""},
        {"", "Bert Ek", "", "x"},
        {"", "Cleo \"C\" Dahl", "", ""},
        {"", "Dan", "", ""}},
       {{6, "\"Dan\"x,y", "text after a closing quote"}, {7, ",Lone club", "no name"}}},
      // Too many fields; trailing empty ones are allowed.
      {"bib;name\n1;Anna;x\n2;Bert;;\n3;Cleo\n",
       {{"2", "Bert", "", ""}, {"3", "Cleo", "", ""}},
       {{2, "1;Anna;x", "3 fields where the header has 2"}}},
      // An unterminated quote loses its own row only; the rows after its line are read.
      {"bib,name\n1,\"Anna\n2,Bert\n3,Cleo\n",
       {{"2", "Bert", "", ""}, {"3", "Cleo", "", ""}},
       {{2, "1,\"Anna", "a quote is not closed"}}},
      // ... in a record that began on an earlier line: the record up to that quote is lost.
      {"name,club\n\"An\nna\",\"x\nBert\n",
       {{"", "Bert", "", ""}},
       {{2, "\"An na\",\"x", "a quote on line 3 is not closed; lines 2 to 3 are not read"}}},
      // Duplicate bibs; Windows-1252 and UTF-8 fields; CR LF.
      {"bib,name\r\n1,Ren\xE9\r\n1,Zo\xC3\xAB\r\n2,\r\n",
       {{"1", "Ren\xC3\xA9", "", ""}},
       {{3, "1,Zo\xC3\xAB", "bib 1 is already given on line 2"}, {4, "2,", "no name"}}},
      // No name column: nothing is read, the header is the problem.
      {"bib,first,club\n1,Anna,SK\n", {}, {{1, "bib,first,club", "the header row names no name"}}},
      // Two name columns: the first is read.
      {"Name,name\nAnna,Other\n", {{"", "Anna", "", ""}}, {}},
      {"", {}, {}},
      {"\xEF\xBB\xBF", {}, {}},
  };
  for (const auto& c : cases) {
    const auto p = ReadCompetitorCsv(c.input);
    EXPECT_EQ(p.rows, c.rows) << ::testing::PrintToString(c.input);
    ExpectProblems(p, c.problems, c.input);
  }
}

TEST(ReadCompetitorImport, BoundedInputAndProblemList) {
  const std::string big(kMaxCompetitorImportBytes + 1, 'a');
  for (const auto& p : {ReadCompetitorText(big), ReadCompetitorCsv("name\n" + big)}) {
    EXPECT_TRUE(p.rows.empty());
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_EQ(p.problems[0].line, 0);
    EXPECT_NE(p.problems[0].why.find("256 KiB"), std::string::npos);
  }
  // Many bad rows: the first ones are named, the rest counted, the good rows still read.
  std::string csv = "bib,name\n";
  for (int i = 0; i < 600; ++i) csv += "1,x\n";
  const auto p = ReadCompetitorCsv(csv);
  EXPECT_EQ(p.rows.size(), 1u);
  ASSERT_EQ(p.problems.size(), kMaxImportProblems + 1);
  EXPECT_EQ(p.problems[kMaxImportProblems - 1].line, 3 + static_cast<int>(kMaxImportProblems) - 1);
  EXPECT_EQ(p.problems.back().line, 0);
  EXPECT_EQ(p.problems.back().why, "99 more rows cannot be read");
}

TEST(ReadCompetitorFile, ByExtensionOnlyRegularFiles) {
  TempFolder dir;
  dir.Write("list.TXT", "*** Open ***\n3 Anna\n");
  dir.Write("list.Csv", "name;bib\nAnna;3\n");
  dir.Write("list.xls", "name\nAnna\n");
  dir.Write("big.csv", std::string(kMaxCompetitorImportBytes + 1, 'a'));
  ASSERT_EQ(mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "list.Csv").c_str(), (dir / "link.csv").c_str()), 0);

  EXPECT_EQ(ReadCompetitorFile(dir / "list.TXT").rows, (Rows{{"3", "Anna", "Open", ""}}));
  EXPECT_EQ(ReadCompetitorFile(dir / "list.Csv").rows, (Rows{{"3", "Anna", "", ""}}));
  EXPECT_EQ(ReadCompetitorFile(dir / "link.csv").rows, (Rows{{"3", "Anna", "", ""}}));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"list.xls", "only .txt and .csv"}, {"none.csv", "no such file"},
      {"fifo.csv", "not a regular file"}, {"big.csv", "larger than 256 KiB"},
      {"", "only .txt and .csv"},         {".", "only .txt and .csv"}};
  for (const auto& [name, why] : refused) {
    try {
      ReadCompetitorFile(dir / name);
      ADD_FAILURE() << name << " was read";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Cannot import " + (dir / name)), std::string::npos);
    }
  }
  // A folder named like a list.
  std::filesystem::create_directory(dir / "folder.txt");
  EXPECT_THROW(ReadCompetitorFile(dir / "folder.txt"), FileError);
}

}  // namespace
}  // namespace zelvora
