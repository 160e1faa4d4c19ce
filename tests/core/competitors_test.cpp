#include "competitors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

TEST(SplitLines, EveryKindOfLineBreak) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"Anna\r\nBert\r\nCleo\r\n", {"Anna", "Bert", "Cleo"}},
      {"Anna\nBert\nCleo\n", {"Anna", "Bert", "Cleo"}},
      {"Anna\rBert\rCleo\r", {"Anna", "Bert", "Cleo"}},
      {"Anna\r\nBert\nCleo", {"Anna", "Bert", "Cleo"}},  // mixed, last line without break
      {"a\n\rb", {"a", "", "b"}},                        // LF then CR: two breaks
      {"\r\n\r\nx\r\n\r\n", {"", "", "x", ""}},          // empty lines stay, final break adds none
      {"  Anna \t\r\n", {"  Anna \t"}},                  // blanks are part of the name
      {"Anna\nBe\0rt\nCleo\n"s, {"Anna", "Be"}},         // NUL ends the text
      {"\0Anna\n"s, {}},
      {"", {}},
      {"\n", {""}},
      {"Ren\xE9\n", {"Ren\xE9"}},  // 8-bit bytes unchanged
  };
  for (const auto& [bytes, lines] : cases) {
    EXPECT_EQ(SplitLines(bytes), lines) << ::testing::PrintToString(bytes);
  }
}

TEST(IsHeaderLine, ThreeAsterisksInARow) {
  for (const char* header : {"***", "*** Women ***", "Men***", "  ***  ", "****"}) {
    EXPECT_TRUE(IsHeaderLine(header)) << header;
  }
  for (const char* name : {"", "**", "* * *", "** *", "Anna*"}) {
    EXPECT_FALSE(IsHeaderLine(name)) << name;
  }
}

TEST(SelectNextName, SkipsHeadersAndEmptyLinesWithoutWrapping) {
  const Lines list = {"*** A ***", "", "Anna", "Bert", "*** B ***", "", "Cleo", "***"};
  const std::vector<std::pair<int, int>> moves = {{-1, 2}, {0, 2}, {1, 2}, {2, 3},
                                                  {3, 6},  {4, 6}, {6, 6}, {7, 7}};
  for (const auto& [from, to] : moves) {
    EXPECT_EQ(SelectNextName(list, from), to) << "from " << from;
  }
  EXPECT_EQ(SelectNextName({}, -1), -1);
  EXPECT_EQ(SelectNextName({"***", ""}, -1), -1);
  EXPECT_EQ(SelectNextName({"Anna"}, -1), 0);
}

class LoadUsersTest : public ::testing::Test {
 protected:
  CompetitorList Load(const std::string& bytes) {
    dir_.Write("list.txt", bytes);
    return LoadUsers(dir_.Path(), "list.txt");
  }
  TempFolder dir_;
};

TEST_F(LoadUsersTest, InitialSelection) {
  // Header first: the first name is selected.
  auto list = Load("*** Heat 1 ***\r\n\r\nAnna\r\nBert\r\n");
  EXPECT_EQ(list.lines, (Lines{"*** Heat 1 ***", "", "Anna", "Bert"}));
  EXPECT_EQ(list.selected, 2);
  // An empty first line is no header and stays selected.
  EXPECT_EQ(Load("\nAnna\n").selected, 0);
  // Nothing but headers and empty lines: the header stays selected.
  EXPECT_EQ(Load("***\n\n*** x\n").selected, 0);
  // A plain first line.
  EXPECT_EQ(Load("Anna\rBert").selected, 0);
}

TEST_F(LoadUsersTest, EmptyFileGivesNoLinesAndNoSelection) {
  for (const std::string& bytes : {""s, "\0Anna"s}) {
    const auto list = Load(bytes);
    EXPECT_TRUE(list.lines.empty());
    EXPECT_EQ(list.selected, -1);
  }
}

TEST_F(LoadUsersTest, FilesThatCannotBeOpened) {
  std::filesystem::create_directory(dir_ / "folder.txt");
  // A FIFO nobody writes to must not hang the start; a device is no list either.
  ASSERT_EQ(mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero.txt");
  // Far larger than any real list.
  dir_.Write("huge.txt", "Anna\n" + std::string(kMaxCompetitorListBytes, '\n'));
  for (const std::string name :
       {"missing.txt", "", "folder.txt", "fifo.txt", "zero.txt", "huge.txt"}) {
    try {
      LoadUsers(dir_.Path(), name);
      ADD_FAILURE() << "no error for '" << name << "'";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
    }
  }
}

TEST_F(LoadUsersTest, AListUpToTheLimitIsRead) {
  const std::string bytes = "Anna\n" + std::string(kMaxCompetitorListBytes - 11, 'B') + "\nCarl\n";
  ASSERT_EQ(bytes.size(), kMaxCompetitorListBytes);
  EXPECT_EQ(Load(bytes).lines.size(), 3u);
}

TEST_F(LoadUsersTest, RelativeToTheCurrentFolderWithoutAFolder) {
  dir_.Write("here.txt", "Anna\n");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  const auto list = LoadUsers("", "here.txt");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(list.lines, Lines{"Anna"});
}

TEST(SearchUserFiles, PlainTxtFilesInReverseOfCaselessOrder) {
  TempFolder dir;
  for (const char* name :
       {"b.TXT", "a.txt", "C.Txt", ".hidden.txt", "notes.text", "readme", "txt", "x.txt.bak"}) {
    dir.Write(name, "Anna\n");
  }
  std::filesystem::create_directory(dir / "folder.txt");
  std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
  std::filesystem::create_symlink(dir / "gone", dir / "broken.txt");
  EXPECT_EQ(SearchUserFiles(dir.Path()), (Lines{"link.txt", "C.Txt", "b.TXT", "a.txt"}));
}

TEST(SearchUserFiles, NoFilesOrNoFolderGivesNothing) {
  TempFolder dir;
  EXPECT_TRUE(SearchUserFiles(dir.Path()).empty());
  EXPECT_TRUE(SearchUserFiles(dir / "missing").empty());
}

// Which list the drop-down shows, at start-up (the remembered one, nothing loaded yet) and
// after the folder changed (the list in use, loaded).
TEST(ChooseUserFile, TheRememberedOrInUseListStaysAndOthersComeAndGo) {
  const Lines three = {"c.txt", "b.txt", "a.txt"};
  struct Case {
    const char* name;
    Lines names;
    const char* current;
    bool loaded;
    int index;
    bool load;
  };
  const Case cases[] = {
      {"start, nothing remembered: the name listed last", three, "", false, 0, true},
      {"start, the remembered list", three, "b.txt", false, 1, true},
      {"start, the remembered list is gone", three, "d.txt", false, 0, true},
      {"start, no lists", {}, "b.txt", false, -1, false},
      {"the list in use stays, not read again",
       {"d.txt", "c.txt", "b.txt"},
       "b.txt",
       true,
       2,
       false},
      {"the list in use is gone: its names stay", {"c.txt", "a.txt"}, "b.txt", true, -1, false},
      {"a first list in a folder that had none", {"a.txt"}, "", false, 0, true},
      {"names match whole and by their bytes", {"B.TXT", "b.txt.txt"}, "b.txt", true, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UserFileChoice choice = ChooseUserFile(c.names, c.current, c.loaded);
    EXPECT_EQ(choice.index, c.index);
    EXPECT_EQ(choice.load, c.load);
  }
}

TEST(ToDisplayUtf8, Utf8PassesAndAnythingElseIsWindows1252) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Anna", "Anna"},
      {"Ren\xC3\xA9", "Ren\xC3\xA9"},                      // UTF-8 é
      {"Ren\xE9", "Ren\xC3\xA9"},                          // 1252 é
      {"\x80 \x8A\x9F", "\xE2\x82\xAC \xC5\xA0\xC5\xB8"},  // € Š Ÿ
      {"\x81", "\xC2\x81"},                                // unassigned: its C1 control
      {"\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},        // one bad byte: all of it is 1252
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                    // overlong form is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},    // nor is a surrogate
      {"\xF0\x9F\x8F\x81", "\xF0\x9F\x8F\x81"},            // four-byte form passes
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(ToDisplayUtf8(bytes), shown) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace zelvora
