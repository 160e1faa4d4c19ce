/*
 * Tests SoftExtended, a number type with a 64-bit mantissa, for exact decimal digits and for
 * products, quotients and conversions to float that round to nearest even. It also tests the
 * record arithmetic of TMeasurement (speeds, seconds and their texts) against one hash over a
 * fixed grid. When ZELVORA_X87_EXTENDED is defined, the same operations are also compared bit for
 * bit with HardExtended, over a grid, over random operands and over fixed texts. Mantissa and
 * exponent read as value = mantissa × 2^exponent with the top mantissa bit set, as the 1/3 case
 * shows.
 */
#include "extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "measurement.h"
#include "record_arithmetic.h"

namespace zelvora {
namespace {

// Digits and exponent read as 0.digits × 10^exponent: 999 to two digits is "10" with exponent 4,
// that is 1000.
struct DigitsCase {
  SoftExtended value;
  int count;
  const char* digits;
  int exponent;
};

TEST(SoftExtended, DigitsAreExactAndTiesGoToEven) {
  // FromParts(false, 1, e) is 1 × 2^e.
  const auto pow2 = [](int e) { return SoftExtended::FromParts(false, 1, e); };
  const DigitsCase cases[] = {
      {SoftExtended::FromInt(25), 1, "2", 2},  // 25 -> 2e1: a tie, to even
      {SoftExtended::FromInt(35), 1, "4", 2},
      {SoftExtended::FromInt(251), 1, "3", 3},  // above the tie
      {SoftExtended::FromInt(999), 2, "10", 4},
      {SoftExtended::FromFloat(0.5f), 3, "500", 0},
      {SoftExtended::FromFloat(0.125f), 2, "12", 0},
      {pow2(-10), 18, "976562500000000000", -3},
      {pow2(70), 18, "118059162071741130", 22},  // 1180591620717411303424
      {pow2(-1074), 3, "494", -323},
      {pow2(1000), 5, "10715", 302},
      {SoftExtended::Milli(), 18, "100000000000000000", -2},
      {SoftExtended::Milli(), 21, "999999999999999999958", -3},
      {SoftExtended::KmToMile(), 20, "62150403977625855119", 0},
      {SoftExtended::FromFloat(87.5202f), 18, "875202026367187500", 2},
  };
  for (const DigitsCase& c : cases) {
    const DecimalDigits d = c.value.Digits(c.count);
    EXPECT_EQ(d.digits, c.digits) << c.digits;
    EXPECT_EQ(d.exponent, c.exponent) << c.digits;
  }
  // Zero yields no digits at all, whatever the count.
  EXPECT_TRUE(SoftExtended::FromInt(0).Digits(18).digits.empty());
}

TEST(SoftExtended, RoundsProductsQuotientsAndSinglesToNearestEven) {
  const SoftExtended one = SoftExtended::FromInt(1);
  // 1/3 = 1.0101...b * 2^-2: the dropped tail 1010... is above a half, the last bit rounds up.
  const SoftExtended third = one / SoftExtended::FromInt(3);
  // 0xAAAAAAAAAAAAAAAB × 2^-65 is 1/3, rounded in the last of the 64 mantissa bits.
  EXPECT_EQ(third.Mantissa(), 0xAAAAAAAAAAAAAAABull);
  EXPECT_EQ(third.Exponent(), -65);
  // 1/7 = 1.001001...b * 2^-3: the tail 00100... is below a half.
  EXPECT_EQ((one / SoftExtended::FromInt(7)).Mantissa(), 0x9249249249249249ull);
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1: the dropped 1 is below a half.
  const SoftExtended big = SoftExtended::FromParts(false, ~0ull, 0);
  // (2^64 − 2) × 2^64, once the dropped 1 is gone.
  EXPECT_EQ((big * big).Mantissa(), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ((big * big).Exponent(), 64);
  // (2^63 + 1) * 3 * 2^62 ends in exactly a half after an odd last bit: up to even.
  const SoftExtended tie = SoftExtended::FromParts(false, (1ull << 63) + 1, 0) *
                           SoftExtended::FromParts(false, 3ull << 62, 0);
  EXPECT_EQ(tie.Mantissa(), 0xC000000000000002ull);
  // Singles: a tie between two floats goes to the even one; a subnormal keeps fewer bits.
  EXPECT_EQ(SoftExtended::FromInt((1 << 24) + 1).ToFloat(), 16777216.0f);
  // 2^24 + 3 lies halfway between 2^24 + 2 and 2^24 + 4; 2^24 + 4 has the even mantissa.
  EXPECT_EQ(SoftExtended::FromInt((1 << 24) + 3).ToFloat(), 16777220.0f);
  // 3 × 2^-150 is 1.5 times the smallest subnormal, a tie between one and two of it; two is even.
  EXPECT_EQ(SoftExtended::FromParts(false, 3, -150).ToFloat(), 2 * std::ldexp(1.0f, -149));
  // The sign survives the quotient, which is exactly -1.5.
  EXPECT_EQ((SoftExtended::FromInt(-6) / SoftExtended::FromInt(4)).ToFloat(), -1.5f);
}

// Hashes every record text and value over a grid; the expected figure was taken with x87
// hardware, so any machine whose arithmetic differs in one bit fails here.
std::uint64_t RecordGridHash() {
  // FNV-1a 64-bit offset basis; each byte is XORed in, then multiplied by the FNV prime.
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // A 0xFF byte after each text marks its end, so "1" then "23" hashes apart from "12" then "3".
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  for (int distance = 1; distance <= 300; distance += 1) {
    // Steps of 7 ms below 2 s, then of 293 ms, up to 60 s.
    for (int timeMs = 1; timeMs <= 60000; timeMs += (timeMs < 2000 ? 7 : 293)) {
      TMeasurement m(0, timeMs, 0);
      m.SetDistance(distance);
      // Every time divisible by 5 also gets a 5000 ms penalty.
      if (timeMs % 5 == 0) m.AddPenalty(5000);
      mix(m.KmhStr());
      mix(m.MphStr());
      mix(m.SecStr());
      // The float bits, not only their printed form, so a one-bit difference changes the hash.
      mix(std::to_string(std::bit_cast<std::uint32_t>(m.Kmh())));
      mix(std::to_string(std::bit_cast<std::uint32_t>(m.Mph())));
      mix(std::to_string(std::bit_cast<std::uint32_t>(m.Seconds())));
    }
  }
  return h;
}

TEST(Record, GridGivesTheX87BitsAndTexts) {
  EXPECT_EQ(RecordGridHash(), 14959432335366280832ull);
}

#ifdef ZELVORA_X87_EXTENDED

// The sign is compared only for a non-zero mantissa, so a zero matches whatever its sign.
bool SameBits(const SoftExtended& s, const HardExtended& h) {
  return s.Mantissa() == h.Mantissa() && s.Exponent() == h.Exponent() &&
         (s.Mantissa() == 0 || s.Negative() == h.Negative());
}

TEST(SoftExtended, ConstantsAreTheX87Values) {
  EXPECT_TRUE(SameBits(SoftExtended::Milli(), HardExtended::Milli()));
  EXPECT_TRUE(SameBits(SoftExtended::KmToMile(), HardExtended::KmToMile()));
}

// The record over a grid of distances, times and penalties: both forms give the same singles
// and the same texts.
TEST(SoftExtended, RecordGridMatchesX87) {
  int mismatches = 0;
  for (int distance = 0; distance <= 1000; distance += (distance < 200 ? 1 : 9)) {
    for (std::int64_t t = 1; t <= 120000; t += (t < 3000 ? 3 : 211)) {
      // Every eleventh time carries 5000 ms more, as a penalty would.
      const std::int64_t time = t + (t % 11 == 0 ? 5000 : 0);
      const float kmhSoft = KmhIn<SoftExtended>(distance, time);
      const float kmhHard = KmhIn<HardExtended>(distance, time);
      const float mphSoft = MphIn<SoftExtended>(kmhSoft);
      const float mphHard = MphIn<HardExtended>(kmhHard);
      const float secSoft = SecondsIn<SoftExtended>(time);
      const float secHard = SecondsIn<HardExtended>(time);
      const bool same =
          std::bit_cast<std::uint32_t>(kmhSoft) == std::bit_cast<std::uint32_t>(kmhHard) &&
          std::bit_cast<std::uint32_t>(mphSoft) == std::bit_cast<std::uint32_t>(mphHard) &&
          std::bit_cast<std::uint32_t>(secSoft) == std::bit_cast<std::uint32_t>(secHard) &&
          FormatFixedIn(SoftExtended::FromFloat(kmhSoft), 6, 2, '.') ==
              FormatFixedIn(HardExtended::FromFloat(kmhHard), 6, 2, '.') &&
          FormatFixedIn(SoftExtended::FromFloat(mphSoft), 6, 2, '.') ==
              FormatFixedIn(HardExtended::FromFloat(mphHard), 6, 2, '.') &&
          FormatFixedIn(SoftExtended::FromFloat(secSoft), 6, 3, '.') ==
              FormatFixedIn(HardExtended::FromFloat(secHard), 6, 3, '.');
      // Only the first five mismatches are reported; the count covers all of them.
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << distance << " m in " << time << " ms: " << kmhSoft << " / " << kmhHard;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Random operands over a wide exponent range, including ties and near-ties of the rounding
// that a grid of round numbers seldom meets.
TEST(SoftExtended, OperationsMatchX87OnRandomOperands) {
  // A fixed seed gives the same 200000 operand pairs on every run.
  std::mt19937_64 random(20260916);
  const auto pick = [&random](int spread) {
    // The top bit is forced on, so the mantissa is normalized.
    std::uint64_t m = random() | (1ull << 63);
    switch (random() % 4) {  // mantissas with long runs of zeros or ones meet the ties
      case 0:
        // Case 0 clears a random number of low bits (trailing zeros); case 1 sets them (trailing
        // ones).
        m &= ~0ull << (random() % 64);
        break;
      case 1:
        m |= (1ull << (random() % 64)) - 1;
        break;
      default:
        break;
    }
    // e lies in [-spread − 63, spread − 63]; with a mantissa near 2^63 the magnitude spans about
    // 2^-spread to 2^spread.
    const int e = static_cast<int>(random() % (2 * spread + 1)) - spread - 63;
    const bool negative = random() & 1;
    // ldexp into long double keeps all 64 mantissa bits only where long double is the x87 format
    // that this block requires.
    const long double magnitude = std::ldexp(static_cast<long double>(m), e);
    return std::make_pair(SoftExtended::FromParts(negative, m, e),
                          HardExtended::FromLongDouble(negative ? -magnitude : magnitude));
  };
  int mismatches = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto [sa, ha] = pick(150);
    const auto [sb, hb] = pick(150);
    // Digit counts from 1 to 21.
    const int count = 1 + static_cast<int>(random() % 21);
    const bool same =
        SameBits(sa, ha) && SameBits(sa * sb, ha * hb) && SameBits(sa / sb, ha / hb) &&
        std::bit_cast<std::uint32_t>(sa.ToFloat()) == std::bit_cast<std::uint32_t>(ha.ToFloat()) &&
        std::bit_cast<std::uint32_t>((sa * sb).ToFloat()) ==
            std::bit_cast<std::uint32_t>((ha * hb).ToFloat()) &&
        sa.Digits(count).digits == ha.Digits(count).digits &&
        sa.Digits(count).exponent == ha.Digits(count).exponent;
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "operand pair " << i;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(SoftExtended, LongDoublesAndFixedTextsMatchX87) {
  // Includes decimal ties such as 0.005, 2.5 and 999999.5, and values far outside fixed notation,
  // such as 1e-30 and 1e300.
  const long double values[] = {0.005L, 0.004L, 0.999L, 9.9999L, 123456.7L, 999999.5L, 2.5L,
                                0.125L, 1e-30L, 3.0e7L, 1e300L,  87.5202L,  1234567.0L};
  for (long double v : values) {
    for (int precision : {1, 3, 6}) {
      for (int decimals : {0, 1, 2, 3}) {
        EXPECT_EQ(FormatFixedIn(SoftExtended::FromLongDouble(v), precision, decimals, ','),
                  FormatFixedIn(HardExtended::FromLongDouble(v), precision, decimals, ','))
            << static_cast<double>(v) << " " << precision << " " << decimals;
      }
    }
  }
}

#endif

}  // namespace
}  // namespace zelvora
