/*
 * Exercises IniProfile, which loads a settings file once, answers Read lookups by section and key,
 * edits its text in memory through Write, and writes it back only on Save. The tests write real
 * files into a TempFolder: a table of read cases covers name matching, blanks, quotes, comments,
 * line breaks and control bytes. Further tests show that Write changes only the targeted line,
 * keeps each existing line ending, and places new keys and sections. Save creates missing folders
 * and, on failure, throws FileError naming the path without touching the file. Anything unreadable
 * at the path loads as an empty profile.
 */
#include "profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "file_error.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;
using namespace std::string_view_literals;

struct ReadCase {
  const char* label;
  // Lets gtest print a failing parameter as its label rather than as raw bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }
  // A string_view, so that files written with the sv literal keep their embedded NUL bytes.
  std::string_view file;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValueAsTheProfileFunctionsDo) {
  const ReadCase& c = GetParam();
  TempFolder dir;
  // Building the string from the view keeps its full length, including bytes after a NUL.
  dir.Write("p.ini", std::string(c.file));
  const IniProfile ini(dir / "p.ini");
  // Read returns std::nullopt when the key is absent and an empty string when it is present but
  // empty.
  EXPECT_EQ(ini.Read(c.section, c.key), c.expected);
}

// Section and key names match without regard to case, a single matching pair of quotes is removed
// from the value, and the first match in the whole file wins, even across a repeated section.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRead,
    ::testing::Values(
        ReadCase{"NamesIgnoreCase", "[SETTINGS]\nautoarm=0\n", "Settings", "AutoArm", "0"},
        ReadCase{"BlanksAroundNamesAndValues", " [ Units ] \n\t Kmh \t=  1 0 \t\n", "Units", "Kmh",
                 "1 0"},
        ReadCase{"BlankInKeyName", "[Hardware]\nUse RTS = 1\n", "Hardware", "Use RTS", "1"},
        ReadCase{"DoubleQuotesDropped", "[s]\nk=\" ; \"\n", "s", "k", " ; "},
        ReadCase{"SingleQuotesDropped", "[s]\nk='x'\n", "s", "k", "x"},
        ReadCase{"OnlyOnePairDropped", "[s]\nk=\"\"x\"\"\n", "s", "k", "\"x\""},
        ReadCase{"MismatchedQuotesKept", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        ReadCase{"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
        ReadCase{"SemicolonInValue", "[s]\nk=a;b ; c\n", "s", "k", "a;b ; c"},
        ReadCase{"CommentLineIgnored", "[s]\n;k=1\n  ; k=2\nk=3\n", "s", "k", "3"},
        ReadCase{"BackslashesLiteral", "[s]\nk=C:\\dir\\n\n", "s", "k", "C:\\dir\\n"},
        ReadCase{"SplitAtFirstEquals", "[s]\nk = a=b\n", "s", "k", "a=b"},
        ReadCase{"FirstDuplicateWins", "[s]\nk=1\nK=2\n[S]\nk=3\n", "s", "k", "1"},
        ReadCase{"EmptyValueIsNotMissing", "[s]\nk=\n", "s", "k", ""},
        ReadCase{"KeyWithoutEqualsIsMissing", "[s]\nk\n", "s", "k", std::nullopt},
        ReadCase{"KeyOfAnotherSection", "[s]\n[t]\nk=1\n", "s", "k", std::nullopt},
        ReadCase{"KeyBeforeAnySection", "k=1\n[s]\n", "s", "k", std::nullopt},
        ReadCase{"MissingSection", "[t]\nk=1\n", "s", "k", std::nullopt},
        ReadCase{"CrOnlyLines", "[s]\rj=0\rk=1\r", "s", "k", "1"},
        ReadCase{"CrLfNoFinalBreak", "[s]\r\nk=1", "s", "k", "1"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "1"},
        // Ctrl-Z counts as a blank around names and values, and a NUL ends a value.
        ReadCase{"CtrlZAroundNames", "\x1a[s]\x1a\n\x1ak\x1a=1\n", "s", "k", "1"},
        ReadCase{"CtrlZAroundValue", "[s]\nk=\x1a 1 \x1a\x1a\n", "s", "k", "1"},
        ReadCase{"CtrlZInsideValueKept", "[s]\nk=a\x1a b\n", "s", "k", "a\x1a b"},
        ReadCase{"CtrlZAroundQuotes", "[s]\nk=\x1a\" x \"\x1a\n", "s", "k", " x "},
        ReadCase{"NulEndsValue", "[s]\nk=ab\0cd\nj=2\n"sv, "s", "k", "ab"},
        ReadCase{"BlanksBeforeNulDropped", "[s]\nk= ab \0cd\n"sv, "s", "k", "ab"},
        ReadCase{"NulEndsQuotedValue", "[s]\nk=\"ab\"\0x\n"sv, "s", "k", "ab"},
        ReadCase{"NulDoesNotEndTheFile", "[s]\nk=\0\nj=2\n"sv, "s", "j", "2"}),
    [](const auto& info) { return std::string(info.param.label); });

// A file that does not exist is not an error: every Read is empty and Text() is empty.
TEST(Profile, MissingFileIsEmpty) {
  TempFolder dir;
  const IniProfile ini(dir / "none.ini");
  EXPECT_EQ(ini.Read("Settings", "AutoArm"), std::nullopt);
  EXPECT_EQ(ini.Text(), "");
}

TEST(Profile, WritingChangesOnlyTheKeyAndKeepsEverythingElse) {
  TempFolder dir;
  dir.Write("p.ini",
            "; hand-written\r\n"
            "[Other]\r\n"
            "Keep = \"me\" ; really\r\n"
            "\r\n"
            "[settings]\r\n"
            "  AUTOARM = 1\r\n"
            "autoarm=second\r\n"
            "; about the next section\r\n"
            "\r\n"
            "[Units]\r\n"
            "Kmh=1");
  IniProfile ini(dir / "p.ini");
  // The first matching line is rewritten as key=value in the file's own spelling, with its leading
  // blanks dropped but its CRLF kept, while the second duplicate stays.
  ini.Write("Settings", "AutoArm", "0");  // first of two, spelled as in the file
  // The new key goes straight after the section's last entry, ahead of the comment and blank line
  // that belong to the next section.
  ini.Write("Settings", "Penalty", "9");  // new: after the section's last entry
  // The last line without a break gets one (CRLF, the file's first line ending) before the new key
  // is added.
  ini.Write("Units", "Mph", "0");         // after a last line that had no break
  ini.Write("Hardware", "Use RTS", "1");  // new section at the end
  EXPECT_EQ(ini.Text(),
            "; hand-written\r\n"
            "[Other]\r\n"
            "Keep = \"me\" ; really\r\n"
            "\r\n"
            "[settings]\r\n"
            "AUTOARM=0\r\n"
            "autoarm=second\r\n"
            "Penalty=9\r\n"
            "; about the next section\r\n"
            "\r\n"
            "[Units]\r\n"
            "Kmh=1\r\n"
            "Mph=0\r\n"
            "[Hardware]\r\n"
            "Use RTS=1\r\n");
  EXPECT_EQ(ini.Read("Settings", "AutoArm"), "0");
}

TEST(Profile, LineEndingsOfEachLineAreKeptAndNewLinesTakeTheFirst) {
  TempFolder dir;
  dir.Write("p.ini", "[a]\rx=1\r\n[b]\ny=2");
  IniProfile ini(dir / "p.ini");
  ini.Write("b", "z", "3");
  // New lines take the first line ending in the file, here a lone CR, and the unterminated "y=2"
  // receives it as well.
  EXPECT_EQ(ini.Text(), "[a]\rx=1\r\n[b]\ny=2\rz=3\r");
}

TEST(Profile, ValuesAreWrittenUnchangedButEndAtALineBreak) {
  TempFolder dir;
  IniProfile ini(dir / "p.ini");
  ini.Write("s", "blank", "   ");
  ini.Write("s", "quoted", "\"a\"");
  ini.Write("s", "path", "C:\\x");
  ini.Write("s", "inject", "1\n[Evil]\nk=v");
  // A value is stored as given up to its first line break, so "inject" keeps only "1" and no extra
  // section appears; a new file ends its lines with "\n".
  EXPECT_EQ(ini.Text(), "[s]\nblank=   \nquoted=\"a\"\npath=C:\\x\ninject=1\n");
  // The reader drops the blanks and the quotes again.
  EXPECT_EQ(ini.Read("s", "blank"), "");
  EXPECT_EQ(ini.Read("s", "quoted"), "a");
}

// Save makes every missing folder on the path before writing.
TEST(Profile, SaveCreatesTheFolderAndTheFile) {
  TempFolder dir;
  IniProfile ini(dir / "config/deeper/z.ini");
  ini.Write("s", "k", "v");
  ini.Save();
  EXPECT_EQ(dir.Read("config/deeper/z.ini"), "[s]\nk=v\n");
  EXPECT_EQ(IniProfile(dir / "config/deeper/z.ini").Read("S", "K"), "v");
}

// One path is read-only and the other runs through a regular file used as a folder, so each Save
// must throw.
TEST(Profile, SaveThatFailsSaysWhereAndKeepsTheFile) {
  TempFolder dir;
  dir.Write("ro.ini", "[s]\nk=old\n");
  chmod((dir / "ro.ini").c_str(), 0444);
  dir.Write("plain", "");
  for (const std::string& path : {dir / "ro.ini", dir / "plain/sub.ini"}) {
    IniProfile ini(path);
    ini.Write("s", "k", "new");
    try {
      ini.Save();
      ADD_FAILURE() << "no error for " << path;
    } catch (const FileError& e) {
      // The message is "Unable to write to " followed by the exact path given to the profile.
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  // The failed Save leaves the old contents in place.
  EXPECT_EQ(dir.Read("ro.ini"), "[s]\nk=old\n");
}

// Whatever is at the settings path, the start-up goes on with an empty profile, never blocks,
// and never reads more than a real settings file could hold. What could not be read is not
// replaced at the close: the write is refused with the file's name.
TEST(Profile, AnythingButARegularFileOfSensibleSizeIsAnEmptyProfile) {
  TempFolder dir;
  // The folder, the FIFO and the link to /dev/zero are not regular files; opening the FIFO could
  // block and /dev/zero never ends, so none of them may be read.
  std::filesystem::create_directory(dir / "folder.ini");
  ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
  // 21 bytes of content plus kMaxBytes line breaks puts the file past the size limit even though
  // its first lines are valid.
  const std::string huge = "[Settings]\nAutoArm=0\n" + std::string(IniProfile::kMaxBytes, '\n');
  dir.Write("huge.ini", huge);
  for (const char* name : {"folder.ini", "fifo.ini", "zero.ini", "huge.ini"}) {
    IniProfile ini(dir / name);
    EXPECT_EQ(ini.Read("Settings", "AutoArm"), std::nullopt) << name;
    EXPECT_EQ(ini.Text(), "") << name;
    ini.Write("Settings", "AutoArm", "1");
    try {
      ini.Save();
      ADD_FAILURE() << "no error for " << name;
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir / name)) << name;
    }
  }
  // The oversized file is left untouched and the link is still a link, so the refused Save did not
  // replace either.
  EXPECT_EQ(dir.Read("huge.ini"), huge);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "zero.ini"));
  // At the limit the file is read.
  dir.Write("limit.ini", "[s]\nk=1\n" + std::string(IniProfile::kMaxBytes - 8, ' '));
  EXPECT_EQ(IniProfile(dir / "limit.ini").Read("s", "k"), "1");
}

}  // namespace
}  // namespace zelvora
