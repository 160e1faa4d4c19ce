/*
 * Checks how TMeasurement turns a run's distance, time, penalty and missed or timed-out state into
 * speed and seconds text, and the helpers it relies on. FormatFixed writes numbers with a given
 * radix character, and the date-time helpers encode, decode and format timestamps. The text
 * expectations are exact strings, so any change in rounding, in the choice between fixed and
 * exponent form, or in how separators are substituted shows up here first.
 */
#include "measurement.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace zelvora {
namespace {

// One table row: the run's inputs and the exact km/h, mph and seconds text expected from them; the
// test name gives distance in metres and time in milliseconds.
struct RecordCase {
  int distance, timeMs, penaltyMs;
  bool missed;
  const char *kmh, *mph, *sec;
};

class RecordText : public ::testing::TestWithParam<RecordCase> {};

// Speed is derived from distance over time plus penalty, e.g. 30 m in 1234 ms is 30 / 1.234 * 3.6,
// which is 87.52 km/h.
TEST_P(RecordText, SpeedsAndSecondsComeOutExactly) {
  const RecordCase& c = GetParam();
  TMeasurement m(0, c.timeMs, 0);
  m.SetDistance(c.distance);
  // A missed run shows 0.00 speeds and 30.000 seconds whatever time was measured, and a penalty
  // still adds on top, giving 35.000.
  if (c.missed) m.SetMissed();
  // The penalty joins the time before the speed is taken: 1234 + 5000 = 6234 ms gives 30 / 6.234 *
  // 3.6, which is 17.32 km/h and "6.234" seconds.
  if (c.penaltyMs) m.AddPenalty(c.penaltyMs);
  EXPECT_EQ(m.KmhStr(), c.kmh);
  EXPECT_EQ(m.MphStr(), c.mph);
  EXPECT_EQ(m.SecStr(), c.sec);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordText,
    ::testing::Values(RecordCase{30, 1234, 0, false, "87.52", "54.39", "1.234"},
                      RecordCase{30, 1500, 0, false, "72.00", "44.75", "1.500"},
                      RecordCase{30, 1234, 5000, false, "17.32", "10.77", "6.234"},
                      RecordCase{100, 1000, 0, false, "360.00", "223.74", "1.000"},
                      RecordCase{1, 640, 0, false, "5.63", "3.50", "0.640"},
                      RecordCase{30, 1, 0, false, "108000.00", "67122.40", "0.001"},
                      RecordCase{30, 999, 0, true, "0.00", "0.00", "30.000"},
                      RecordCase{30, 999, 5000, true, "0.00", "0.00", "35.000"},
                      RecordCase{30, 1234, 10000, false, "9.61", "5.97", "11.234"},
                      RecordCase{1, 15000, 0, false, "0.24", "0.15", "15.000"},
                      RecordCase{0, 2345, 0, false, "0.00", "0.00", "2.345"},
                      // Both gates in the same millisecond: a speed of 0, never inf or nan.
                      RecordCase{30, 0, 0, false, "0.00", "0.00", "0.000"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) {
      // "30m_1234ms_pen5000_missed"
      const RecordCase& c = info.param;
      // Each row differs in distance, time, penalty or missed flag, so the generated names stay
      // unique, as gtest requires of parameter names.
      return std::to_string(c.distance) + "m_" + std::to_string(c.timeMs) + "ms" +
             (c.penaltyMs ? "_pen" + std::to_string(c.penaltyMs) : "") +
             (c.missed ? "_missed" : "");
    });

// A timed-out run is not treated as missed, yet it also reports 30.000 seconds and no speed,
// ignoring the 1234 ms measured.
TEST(Record, TimedOutRunCountsThirtySecondsAndNoSpeed) {
  TMeasurement m(3, 1234, 0);
  m.SetDistance(30);
  m.SetTimedOut();
  EXPECT_TRUE(m.IsTimedOut());
  EXPECT_FALSE(m.IsMissed());
  EXPECT_EQ(m.Kmh(), 0.0f);
  EXPECT_EQ(m.SecStr(), "30.000");
}

TEST(Record, ExactValuesBeforeTextConversion) {
  TMeasurement m(0, 640, 0);
  m.SetDistance(1);
  EXPECT_EQ(m.Kmh(), 5.625f);  // exactly representable, so the text rounds the half up
  TMeasurement slow(0, 15000, 0);
  slow.SetDistance(1);
  // 1 m in 15 s is about 0.149 mph, which the table row shows as "0.15".
  EXPECT_NEAR(slow.Mph(), 0.14916, 1e-5);
}

struct FixedCase {
  long double value;
  int precision, decimals;
  const char* text;
};

// precision counts significant digits and decimals the places shown, e.g. 123456.7 rounds to the
// six digits 123457 and is then padded to "123457.00"; a carry past the precision, as with
// 999999.5, still stays in fixed form.
TEST(FixedPoint, RoundsHalvesAwayFromZeroAtThePrecision) {
  const FixedCase cases[] = {
      {0, 6, 2, "0.00"},
      {0.005L, 6, 2, "0.01"},
      {0.004L, 6, 2, "0.00"},
      {0.0004L, 6, 2, "0.00"},
      {0.999L, 6, 2, "1.00"},
      {9.9999L, 6, 3, "10.000"},
      {123456.7L, 6, 2, "123457.00"},
      {999999.5L, 6, 2, "1000000.00"},
      {5.0L, 3, 1, "5.0"},
      {30.0L, 3, 1, "30.0"},
      {2.5L, 6, 0, "3"},
      {0.125L, 6, 2, "0.13"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(FormatFixed(c.value, c.precision, c.decimals, '.'), c.text)
        << static_cast<double>(c.value);
  }
  // A float argument and a ',' radix: 87.5202f becomes "87,52".
  EXPECT_EQ(FormatFixed(87.5202f, 6, 2, ','), "87,52");
  // More integer digits than the precision: exponent form.
  EXPECT_EQ(FormatFixed(1234567.0L, 6, 2, ','), "1,23457E+06");
  // A three-digit exponent is written in full.
  EXPECT_EQ(FormatFixed(1e300L, 6, 2, '.'), "1.00000E+300");
}

TEST(FixedPoint, DoesNotDependOnTheCLocaleRadix) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The string returned by setlocale may be overwritten by the next setlocale call, so it is
  // copied before switching.
  const std::string saved = old ? old : "C";
  // tools/install-deps.sh provides the locale; without it this test would prove nothing.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "no de_DE.UTF-8 locale (bash tools/install-deps.sh generates it)";
  // The German locale uses ',' as its C radix, so a '.' here shows that FormatFixed takes the
  // radix only from its argument.
  EXPECT_EQ(FormatFixed(1.234f, 6, 3, '.'), "1.234");
  // Restores the previous numeric locale so that later tests are not affected.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(DateTime, PatternsUseTheLocaleSeparators) {
  const TDateTime t = EncodeDateTime(2006, 8, 31, 14, 5, 9, 999);
  LocaleSeparators dots{'.', '.', '-'};
  // With default separators the pattern keeps '/' and ':'; with dots, '/' becomes '.' and ':'
  // becomes '-', while '_' stays literal.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", t, LocaleSeparators{}), "31/08/2006 14:05:09");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", t, dots), "31.08.2006 14-05-09");
  EXPECT_EQ(FormatDateTime("dd_mm_yyyy_hh_nn_ss", t, dots), "31_08_2006_14_05_09");
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
  // Day numbers count from 1899-12-30, so 1900-01-01 is day 2 and noon adds 0.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
  const DateTimeParts p = DecodeDateTime(t);
  EXPECT_EQ(p.year, 2006);
  EXPECT_EQ(p.millisecond, 999);
}

}  // namespace
}  // namespace zelvora
