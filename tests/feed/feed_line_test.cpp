// Reading published texts back, against lines made by the core's own detail-line writer.
#include "feed_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "history.h"
#include "measurement.h"

namespace zelvora {
namespace {

struct RunCase {
  const char* label;
  std::string separator;
  std::string name;
  std::int32_t timeMs;
  std::int32_t penaltyMs;
  enum { Normal, Missed, TimedOut } kind;
};

// The remark is the quoted word followed by a blank, as the writer marks missed and timed-out
// runs; the parser must return it unchanged and also raise the matching flag.
std::string Remark(const RunCase& c) {
  return c.kind == RunCase::Missed     ? "\"MISSED\" "
         : c.kind == RunCase::TimedOut ? "\"TIMEOUT\" "
                                       : "";
}

// Each case goes through the real writer and back, so any change to FormatDetailStr's layout shows
// here as a failed field.
TEST(FeedLine, ReadsBackEveryFieldTheWriterPuts) {
  const LocaleSeparators locale{};
  const std::vector<RunCase> cases = {
      {"comma", ",", "Anna", 1500, 0, RunCase::Normal},
      {"semicolon with penalty", ";", "Anna", 1234, 5000, RunCase::Normal},
      {"name holding the separator", ",", "Smith, John", 1234, 0, RunCase::Normal},
      {"name holding number-like text", ",", "Team 7, 2.00", 1234, 10000, RunCase::Normal},
      {"no name", ";", "", 1500, 0, RunCase::Normal},
      {"empty separator", "", "Anna", 1500, 0, RunCase::Normal},
      {"empty separator with penalty", "", "Bo", 1234, 5000, RunCase::Normal},
      {"long separator", " | ", "Anna | Bo", 1500, 0, RunCase::Normal},
      {"blank separator, remark with blanks", " ", "Anna Maria", 30000, 0, RunCase::Missed},
      {"timed out with penalty", ",", "Anna", 30000, 5000, RunCase::TimedOut},
      {"huge speed", ",", "Anna", 1, 0, RunCase::Normal},
      {"UTF-8 name", ",", "J\xc3\xb6rg", 1500, 0, RunCase::Normal},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fixed stamp and a distance of 30 make the speed texts computed and comparable through
    // KmhStr, MphStr and SecStr.
    TMeasurement m(0, c.timeMs, EncodeDateTime(2006, 8, 31, 14, 5, 9));
    m.SetDistance(30);
    if (c.kind == RunCase::Missed) m.SetMissed();
    if (c.kind == RunCase::TimedOut) m.SetTimedOut();
    m.AddPenalty(c.penaltyMs);
    m.SetName(c.name);
    m.SetRemark(Remark(c));
    const std::string line = FormatDetailStr(m, c.separator, locale);

    // The ",MPH" suffix picks the unit and sits after the line's last field.
    const auto r = ParseFeedLine(line + ",MPH", c.separator);
    ASSERT_TRUE(r.has_value()) << line;
    EXPECT_EQ(r->stamp, "31/08/2006 14:05:09");
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->kmh, m.KmhStr());
    EXPECT_EQ(r->mph, m.MphStr());
    EXPECT_EQ(r->seconds, m.SecStr());
    // The penalty comes back in whole seconds with ".0": 5000 ms gives "5.0", and no penalty gives
    // an empty field.
    EXPECT_EQ(r->penalty, c.penaltyMs > 0 ? std::to_string(c.penaltyMs / 1000) + ".0" : "");
    EXPECT_EQ(r->remark, Remark(c));
    EXPECT_EQ(r->unit, FeedUnit::Mph);
    EXPECT_EQ(r->missed, c.kind == RunCase::Missed);
    EXPECT_EQ(r->timedOut, c.kind == RunCase::TimedOut);
  }
}

TEST(FeedLine, UnitSuffixChoosesTheUnitAndNoneMeansSeconds) {
  const std::string line = "31/08/2006 14:05:09;Anna;72.00;44.75;1.500;";
  EXPECT_EQ(ParseFeedLine(line + ",KMH", ";")->unit, FeedUnit::Kmh);
  EXPECT_EQ(ParseFeedLine(line + ",MPH", ";")->unit, FeedUnit::Mph);
  EXPECT_EQ(ParseFeedLine(line + ",SEC", ";")->unit, FeedUnit::Sec);
  // A line with no suffix is read as seconds.
  EXPECT_EQ(ParseFeedLine(line, ";")->unit, FeedUnit::Sec);
  // With "," as separator and no remark the suffix follows an empty remark.
  const auto r = ParseFeedLine("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH", ",");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unit, FeedUnit::Kmh);
  EXPECT_EQ(r->remark, "");
}

TEST(FeedLine, GuessesTheSeparatorWhenTheSettingsFileIsBehind) {
  // The operator switched to ";" after the settings file was written with ",".
  const auto r = ParseFeedLine("31/08/2006 14:05:09;Smith, John;72.00;44.75;1.500;,KMH", ",");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Smith, John");
  EXPECT_EQ(r->kmh, "72.00");
}

TEST(FeedLine, DecimalCommaAndOtherLocaleSeparators) {
  // The numbers carry a decimal comma that equals the separator, so "72,00" must be taken as one
  // value by its shape, not split at every comma.
  const auto r = ParseFeedLine("31.08.2006 14.05.09,Anna,72,00,44,75,1,500,,KMH", ",");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stamp, "31.08.2006 14.05.09");
  EXPECT_EQ(r->name, "Anna");
  EXPECT_EQ(r->kmh, "72,00");
  EXPECT_EQ(r->mph, "44,75");
  EXPECT_EQ(r->seconds, "1,500");
}

TEST(FeedLine, RefusesTextsThatAreNotDetailLines) {
  // Refused: an empty text, a stamp alone, too few fields, a speed with one decimal instead of
  // two, and a stamp with a letter in it.
  for (const std::string text : {"", "hello", "31/08/2006 14:05:09", "31/08/2006 14:05:09;Anna;",
                                 "31/08/2006 14:05:09;Anna;72.0;44.75;1.500;",
                                 "3x/08/2006 14:05:09;Anna;72.00;44.75;1.500;"}) {
    EXPECT_FALSE(ParseFeedLine(text, ";").has_value()) << text;
  }
}

// Anyone on the bus can publish a line. Each of these cost work growing with the square of its
// length (64 KB of digits took seconds; these 2 MB lines would take hours), so a return within
// the test's time limit shows the parse is linear.
TEST(FeedLine, LongHostileLinesAreReadInOnePass) {
  // 2 << 20 is 2,097,152 bytes.
  constexpr std::size_t kLong = 2 << 20;
  const std::string stamp = "31/08/2006 14:05:09";
  const std::string digits(kLong, '7');
  struct Case {
    const char* label;
    std::string line;
    std::string separator;
    std::optional<std::string> name;  // nullopt: refused
  };
  // The first two lines can never match; the third has no separator at all, so its fields run
  // together after the name and the parser must still find them.
  const std::vector<Case> cases = {
      {"digits", stamp + digits, ",", std::nullopt},
      {"long separator in its own text", stamp + std::string(kLong, '-'), std::string(4096, '-'),
       std::nullopt},
      // Without a separator every position may end the name.
      {"name of digits, no separator", stamp + digits + " x72.0044.751.500ok,KMH", "",
       digits + " x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = ParseFeedLine(c.line, c.separator);
    ASSERT_EQ(r.has_value(), c.name.has_value());
    if (!r) continue;
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing two 2 MB strings; only the
    // size is reported.
    EXPECT_TRUE(r->name == *c.name) << "name of " << r->name.size() << " bytes";
    EXPECT_EQ(r->kmh, "72.00");
    EXPECT_EQ(r->seconds, "1.500");
    EXPECT_EQ(r->remark, "ok");
  }
}

TEST(FeedLine, ItemDataLosesItsLineBreakAndZero) {
  // The text is cut at the first zero byte and a trailing CR LF is dropped, so "abc\0def" keeps
  // only "abc".
  EXPECT_EQ(FeedTextFromData(std::string("abc\r\n\0", 6)), "abc");
  EXPECT_EQ(FeedTextFromData(std::string("\0", 1)), "");
  EXPECT_EQ(FeedTextFromData(std::string("abc\0def", 7)), "abc");
  EXPECT_EQ(FeedTextFromData("abc"), "abc");
}

TEST(MonitorTexts, ValueInTheFeedsUnitAndTheOtherTwoBeside) {
  FeedResult r;
  r.name = "Anna";
  r.kmh = "72.00";
  r.mph = "44.75";
  r.seconds = "1.500";
  struct {
    FeedUnit unit;
    const char *value, *unit_name, *other1, *other2;
  } const cases[] = {
      {FeedUnit::Kmh, "72.00", "Km/h", "44.75 Mph", "1.500 sec"},
      {FeedUnit::Mph, "44.75", "Mph", "72.00 Km/h", "1.500 sec"},
      {FeedUnit::Sec, "1.500", "Sec", "72.00 Km/h", "44.75 Mph"},
  };
  for (const auto& c : cases) {
    r.unit = c.unit;
    // The value in the feed's unit becomes the main text with its unit name, and the other two are
    // shown as value, blank, unit.
    const MonitorTexts t = ComposeMonitorTexts(r);
    EXPECT_EQ(t.name, "Anna");
    EXPECT_EQ(t.value, c.value);
    EXPECT_EQ(t.unit, c.unit_name);
    EXPECT_EQ(t.other1, c.other1);
    EXPECT_EQ(t.other2, c.other2);
    EXPECT_FALSE(t.flagged);
  }
}

// A missed or timed-out run shows only its word, flagged, with no unit and no other values,
// whatever its speed texts hold.
TEST(MonitorTexts, MissedAndTimeoutShowTheWordOnly) {
  FeedResult r;
  r.kmh = r.mph = "0.00";
  r.seconds = "30.000";
  r.missed = true;
  MonitorTexts t = ComposeMonitorTexts(r);
  EXPECT_EQ(t.value, "MISSED");
  EXPECT_TRUE(t.flagged);
  EXPECT_EQ(t.unit, "");
  EXPECT_EQ(t.other1, "");
  // missed is cleared first, so the TIMEOUT check sees timedOut alone.
  r.missed = false;
  r.timedOut = true;
  EXPECT_EQ(ComposeMonitorTexts(r).value, "TIMEOUT");
}

}  // namespace
}  // namespace zelvora
