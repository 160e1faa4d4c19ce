/*
 * Checks the rule-profile reader and writer. ParseRuleProfile turns Key = Value text into a
 * ProfileParse, which holds either a RuleProfile or an error naming the bad line. RuleProfileText
 * writes a profile back so that reading it again gives the same text. ReadRuleProfile parses a
 * file the same way, puts the path before each error, and refuses anything but a regular file
 * within 64 KiB. The shipped profiles, ProfileLine's summary, and judged values kept in hundredths
 * are checked against fixed expectations.
 */
#include "rule_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_folder.h"

namespace zelvora {
namespace {

using zelvora::testing::TempFolder;

TEST(RuleProfile, ReadsEveryKeyCaseInsensitivelyWithCommentsAndCrLf) {
  // This text covers every key at once. The reader must accept the header and keys in mixed case,
  // blanks around names and values, whole-line comments starting with ; or #, and CRLF line
  // endings.
  const std::string text =
      "; a copy of the percentage profile\r\n"
      "[profile]\r\n"
      "  NAME =  Club rules  \r\n"
      "source = Club handbook\r\n"
      "Edition = 2025\r\n"
      "# rank points this year\r\n"
      "SCORING = Rank-Points\r\n"
      "Decimals = 1\r\n"
      "Penalty = add-time\r\n"
      "Default = 7.5\r\n"
      "DNS = 0.00001\r\n"
      "DNF = last\r\n"
      "Void = last\r\n"
      "Ties = last-round\r\n"
      "Counting = 2\r\n"
      "Minimum = 0,5\r\n"
      "Maximum = 150.25\r\n";
  const ProfileParse parse = ParseRuleProfile(text);
  ASSERT_TRUE(parse.profile) << parse.error;
  const RuleProfile& p = *parse.profile;
  EXPECT_EQ(p.name, "Club rules");
  EXPECT_EQ(p.source, "Club handbook");
  EXPECT_EQ(p.edition, "2025");
  EXPECT_EQ(p.scoring, RoundScoring::RankPoints);
  EXPECT_EQ(p.decimals, 1);
  EXPECT_EQ(p.penalty, PenaltyRule::AddTime);
  // Default and DNS are given numbers, so last stays false and points holds the number; DNF and
  // Void are given last.
  EXPECT_FALSE(p.defaultResult.last);
  EXPECT_DOUBLE_EQ(p.defaultResult.points, 7.5);
  EXPECT_FALSE(p.dns.last);
  EXPECT_DOUBLE_EQ(p.dns.points, 0.00001);
  EXPECT_TRUE(p.dnf.last);
  EXPECT_TRUE(p.voidRun.last);
  EXPECT_FALSE(p.voidRun.rerun);
  EXPECT_EQ(p.ties, TieRule::LastRound);
  EXPECT_EQ(p.countingRounds, 2);
  // Minimum and Maximum are kept in hundredths and take a comma or a point: 0,5 gives 50 and
  // 150.25 gives 15025.
  EXPECT_EQ(p.minimum, 50);
  EXPECT_EQ(p.maximum, 15025);

  // What the program writes reads back the same.
  const ProfileParse again = ParseRuleProfile(RuleProfileText(p));
  // Writing and rereading must reach a fixed point, and the small DNS value 0.00001 must come
  // through the text form unrounded.
  ASSERT_TRUE(again.profile) << again.error;
  EXPECT_EQ(RuleProfileText(*again.profile), RuleProfileText(p));
  EXPECT_EQ(again.profile->maximum, 15025);
  EXPECT_DOUBLE_EQ(again.profile->defaultResult.points, 7.5);
  EXPECT_DOUBLE_EQ(again.profile->dns.points, 0.00001);
}

TEST(RuleProfile, EachKindOfBadLineNamesItsLine) {
  // Each case pairs a bad text with the start of the error it must give, so a message may go on
  // after the compared part.
  const struct {
    std::string text;
    std::string error;  // the message starts so
  } cases[] = {
      {"[Profile]\nName = X\nScoring = fastest\n",
       "Line 3: Scoring must be one of percent-of-best, rank-points, best-time, sum-of-times"},
      {"Name = X\r\nScoring = fastest\r\n", "Line 2: Scoring must be one of"},
      {"Name = X\nDecimals = 9", "Line 2: Decimals must be a whole number from 0 to 6"},
      {"Name = X\nDecimals = -1", "Line 2: Decimals"},
      {"Name = X\n\n# comment\n; comment\nPenalty = none", "Line 5: Penalty must be add-time or"},
      {"Name = X\nDefault = never", "Line 2: Default must be last or points"},
      {"Name = X\nDNS = -1", "Line 2: DNS must be last or points"},
      {"Name = X\nDNF = 1e3", "Line 2: DNF must be last or points"},
      {"Name = X\nDNS = rerun", "Line 2: DNS must be last or points"},
      {"Name = X\nVoid = maybe", "Line 2: Void must be rerun, last or points"},
      {"Name = X\nTies = coin", "Line 2: Ties must be shared, best-round or last-round"},
      {"Name = X\nCounting = 0", "Line 2: Counting must be all or a number of rounds"},
      {"Name = X\nCounting = 2x", "Line 2: Counting"},
      {"Name = X\nMinimum = 1.234", "Line 2: Minimum takes at most 2 decimals"},
      {"Name = X\nMaximum = ten", "Line 2: Maximum must be a number"},
      {"Name = X\nColour = red", "Line 2: unknown key colour"},
      {"Name = X\nScoring = rank-points # fewest win", "Line 2: Scoring must be one of"},
      {"Name = X\nno equals sign here", "Line 2: a line is Key = Value"},
      {"[Rules]\nName = X", "Line 1: the only section is [Profile]"},
      {"Name = X\nname = Y", "Line 2: name is given twice"},
      {"Name =\n", "Line 1: Name must not be empty"},
      {"Name = X\nMinimum = 20\nMaximum = 10", "Line 3: Minimum must not be above Maximum"},
      {"Name = X\nMaximum = 10\n\nMinimum = 20", "Line 4: Minimum must not be above Maximum"},
      {std::string("Name = X\nSource = a\0b\n", 20), "Line 2: the line holds a NUL byte"},
      {"Source = x\n", "The profile has no Name"},
      {"", "The profile has no Name"},
      {"Name = X\n" + std::string(64 * 1024, '#'), "The profile is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    const ProfileParse parse = ParseRuleProfile(c.text);
    EXPECT_FALSE(parse.profile) << c.text;
    EXPECT_EQ(parse.error.substr(0, c.error.size()), c.error) << parse.error;
  }
}

TEST(RuleProfile, TheShippedProfilesReadBackAndNameTheirSource) {
  // The four shipped profiles, in the order ShippedProfiles must return them, with what each must
  // parse to and the start of its ProfileLine.
  const struct {
    std::string key;
    RoundScoring scoring;
    PenaltyRule penalty;
    int decimals;
    std::string line;
  } want[] = {
      {"percent-of-best", RoundScoring::PercentOfBest, PenaltyRule::DefaultResult, 3,
       "Percentage of the best (USPA Skydiver's Competition Manual, canopy piloting (national "
       "rules), 2024)"},
      {"rank-points", RoundScoring::RankPoints, PenaltyRule::DefaultResult, 0,
       "Rank points (The World Games, canopy piloting, 2017)"},
      {"best-time", RoundScoring::BestTime, PenaltyRule::AddTime, 3, "Best time ("},
      {"sum-of-times", RoundScoring::SumOfTimes, PenaltyRule::AddTime, 3, "Sum of times ("},
  };
  const auto& shipped = ShippedProfiles();
  ASSERT_EQ(shipped.size(), std::size(want));
  for (std::size_t i = 0; i < shipped.size(); ++i) {
    EXPECT_EQ(shipped[i].key, want[i].key);
    const ProfileParse parse = ParseRuleProfile(shipped[i].text);
    ASSERT_TRUE(parse.profile) << shipped[i].key << ": " << parse.error;
    const RuleProfile& p = *parse.profile;
    EXPECT_EQ(p.scoring, want[i].scoring) << want[i].key;
    EXPECT_EQ(p.penalty, want[i].penalty) << want[i].key;
    EXPECT_EQ(p.decimals, want[i].decimals) << want[i].key;
    // Every shipped profile must rerun a void run and give a source and an edition, so its
    // ProfileLine carries both in parentheses.
    EXPECT_TRUE(p.voidRun.rerun) << want[i].key;
    EXPECT_FALSE(p.source.empty()) << want[i].key;
    EXPECT_FALSE(p.edition.empty()) << want[i].key;
    EXPECT_EQ(ProfileLine(p).substr(0, want[i].line.size()), want[i].line);
    const ProfileParse again = ParseRuleProfile(RuleProfileText(p));
    ASSERT_TRUE(again.profile) << again.error;
    EXPECT_EQ(RuleProfileText(*again.profile), RuleProfileText(p));
  }
  // For every discipline, DefaultProfile must write the same text as the first shipped profile,
  // percent-of-best, which compares every field at once.
  for (Discipline d : kDisciplines) {
    EXPECT_EQ(RuleProfileText(DefaultProfile(d)),
              RuleProfileText(*ParseRuleProfile(shipped[0].text).profile));
  }
}

TEST(RuleProfile, ProfileLineLeavesOutWhatIsNotGiven) {
  // The summary grows with the fields: a name alone is the whole line, an edition is added in
  // parentheses, and a source goes before the edition with a comma.
  RuleProfile p;
  p.name = "Club";
  EXPECT_EQ(ProfileLine(p), "Club");
  p.edition = "2025";
  EXPECT_EQ(ProfileLine(p), "Club (2025)");
  p.source = "Handbook";
  EXPECT_EQ(ProfileLine(p), "Club (Handbook, 2025)");
}

TEST(RuleProfile, AFileIsReadOnlyWhenItIsARegularFileWithinTheBound) {
  TempFolder folder;
  folder.Write("club.profile", "Name = Club\nScoring = best-time\n");
  // A good file parses just as its text would.
  const ProfileParse good = ReadRuleProfile(folder / "club.profile");
  ASSERT_TRUE(good.profile) << good.error;
  EXPECT_EQ(good.profile->scoring, RoundScoring::BestTime);

  folder.Write("bad.profile", "Name = Club\nTies = coin\n");
  // A parse error comes back as the path, a colon and the same line-numbered message that
  // ParseRuleProfile gives.
  EXPECT_EQ(ReadRuleProfile(folder / "bad.profile").error,
            folder / "bad.profile" + ": Line 2: Ties must be shared, best-round or last-round");

  // The link points at the good file, so its refusal shows that links are turned away for what
  // they are, not for what they hold. The FIFO has no writer, so a plain open of it would block.
  ASSERT_EQ(symlink((folder / "club.profile").c_str(), (folder / "link.profile").c_str()), 0);
  ASSERT_EQ(mkfifo((folder / "fifo.profile").c_str(), 0600), 0);
  // 70 KiB of comment characters would parse but is over the bound.
  folder.Write("huge.profile", "Name = Club\n" + std::string(70 * 1024, ';'));
  const struct {
    std::string name;
    std::string error;
  } refused[] = {
      {"link.profile", "a link is not read as a profile"},
      {"fifo.profile", "not a regular file"},  // and the open does not wait for a writer
      {"huge.profile", "larger than 64 KiB"},
      {"missing.profile", "No such file or directory"},
      {"", "not a regular file"},  // the folder itself
  };
  for (const auto& c : refused) {
    // An empty name stands for the folder itself. Each refusal is the path, a colon and the
    // reason; a missing file gives the system's text for a missing entry.
    const std::string path = c.name.empty() ? folder.Path() : folder / c.name;
    const ProfileParse parse = ReadRuleProfile(path);
    EXPECT_FALSE(parse.profile) << path;
    EXPECT_EQ(parse.error, path + ": " + c.error);
  }
}

TEST(RuleProfile, JudgedValuesTakeCommaOrPointAndKeepTheirBounds) {
  RuleProfile bounded;
  // The bounded profile allows distances from 1000 to 5000 hundredths, so its message reads 10.00
  // m to 50.00 m, while plain keeps the default of 0.00 m to 300.00 m.
  bounded.minimum = 1000;
  bounded.maximum = 5000;
  const RuleProfile plain;
  const struct {
    Discipline d;
    const RuleProfile* p;
    std::string text;
    std::int64_t hundredths;  // -1: refused with `error`
    std::string error;
  } cases[] = {
      {Discipline::Distance, &plain, "12.34", 1234, ""},
      {Discipline::Distance, &plain, "12,34", 1234, ""},
      {Discipline::Distance, &plain, " 12.5 ", 1250, ""},
      {Discipline::Distance, &plain, "7", 700, ""},
      {Discipline::Distance, &plain, "0", 0, ""},
      {Discipline::Distance, &plain, "300", 30000, ""},
      {Discipline::Distance, &plain, "300.01", -1, "A distance must be from 0.00 m to 300.00 m"},
      {Discipline::Distance, &plain, "-1", -1, "A distance must be from 0.00 m to 300.00 m"},
      {Discipline::Distance, &plain, "99999999999999999999", -1,
       "A distance must be from 0.00 m to 300.00 m"},
      {Discipline::Distance, &plain, "12.345", -1,
       "A distance takes at most 2 decimals (such as 12.34)"},
      {Discipline::Distance, &plain, "12.", -1, "A distance is a number (such as 12.34)"},
      {Discipline::Distance, &plain, "1.2.3", -1, "A distance is a number (such as 12.34)"},
      {Discipline::Distance, &plain, "12 m", -1, "A distance is a number (such as 12.34)"},
      {Discipline::Distance, &plain, "", -1, "A distance is needed (such as 12.34)"},
      {Discipline::ZoneAccuracy, &plain, "87,5", 8750, ""},
      {Discipline::ZoneAccuracy, &plain, "100", 10000, ""},
      {Discipline::ZoneAccuracy, &plain, "100.5", -1, "A score must be from 0.00 to 100.00"},
      {Discipline::Distance, &bounded, "9.99", -1, "A distance must be from 10.00 m to 50.00 m"},
      {Discipline::Distance, &bounded, "50", 5000, ""},
      {Discipline::Speed, &plain, "12", -1, "Speed is timed by the gates, not typed in"},
  };
  // The cases show that a value is trimmed, takes a comma or a point, and needs digits after the
  // separator. A number too large to hold is refused as out of range, not as malformed. Speed
  // takes no typed value at all.
  for (const auto& c : cases) {
    const JudgedValue v = ParseJudgedValue(c.d, *c.p, c.text);
    if (c.hundredths >= 0) {
      EXPECT_EQ(v.hundredths, c.hundredths) << c.text << ": " << v.error;
    } else {
      // A refused value has no hundredths and exactly the given message.
      EXPECT_FALSE(v.hundredths) << c.text;
      EXPECT_EQ(v.error, c.error) << c.text;
    }
  }
  // JudgedText prints hundredths with two decimals: 1234 gives 12.34 m and 5 gives 0.05 m, and
  // zone accuracy scores carry no unit.
  EXPECT_EQ(JudgedText(Discipline::Distance, 1234), "12.34 m");
  EXPECT_EQ(JudgedText(Discipline::Distance, 5), "0.05 m");
  EXPECT_EQ(JudgedText(Discipline::ZoneAccuracy, 8750), "87.50");
}

}  // namespace
}  // namespace zelvora
