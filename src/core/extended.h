// Extended precision as the record's arithmetic defines it: a 64-bit mantissa, every operation
// rounded to nearest (ties to even). Where long double is the x87 80-bit format the hardware does
// it; elsewhere (arm64 and the like) SoftExtended gives the same bits in integer arithmetic.
#pragma once

#include <cstdint>
#include <string>

#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64
#define ZELVORA_X87_EXTENDED 1
#endif

namespace zelvora {

// x = 0.d1d2d3... * 10^exponent; no digits for zero.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

// Adds one unit to the last digit, carrying to the left; true when that put a new 1 in front.
bool AddOneToLastDigit(std::string& digits);

class SoftExtended {
 public:
  SoftExtended() = default;
  static SoftExtended FromInt(std::int64_t n);
  static SoftExtended FromFloat(float f);
  // Rounds to a 64-bit mantissa where long double is wider (IEEE quad); exact on x87.
  static SoftExtended FromLongDouble(long double x);
  // negative ? -1 : 1 times mantissa * 2^exponent, rounded if mantissa needs it (it never does
  // for the constants below).
  static SoftExtended FromParts(bool negative, std::uint64_t mantissa, int exponent);
  static SoftExtended Milli();     // nearest to 0.001
  static SoftExtended KmToMile();  // nearest to 1/1.609

  // Operands are finite and the divisor is not zero. The exponent is not bounded: the record's
  // values stay far inside the x87 range, where both agree.
  friend SoftExtended operator*(const SoftExtended& a, const SoftExtended& b);
  friend SoftExtended operator/(const SoftExtended& a, const SoftExtended& b);

  float ToFloat() const;
  bool IsPositive() const { return mantissa_ != 0 && !negative_; }
  // The first `count` significant digits, the last one rounded to nearest (ties to even).
  DecimalDigits Digits(int count) const;

  // The exact value: (negative ? -1 : 1) * mantissa * 2^exponent, the mantissa's top bit set
  // (mantissa and exponent 0 for zero).
  bool Negative() const { return negative_; }
  std::uint64_t Mantissa() const { return mantissa_; }
  int Exponent() const { return exponent_; }

 private:
  bool negative_ = false;
  std::uint64_t mantissa_ = 0;
  int exponent_ = 0;
};

#ifdef ZELVORA_X87_EXTENDED
class HardExtended {
 public:
  HardExtended() = default;
  static HardExtended FromInt(std::int64_t n) { return HardExtended(static_cast<long double>(n)); }
  static HardExtended FromFloat(float f) { return HardExtended(f); }
  static HardExtended FromLongDouble(long double x) { return HardExtended(x); }
  static HardExtended Milli() { return HardExtended(0.001L); }
  static HardExtended KmToMile() { return HardExtended(0.6215040397762585512L); }

  friend HardExtended operator*(const HardExtended& a, const HardExtended& b) {
    return HardExtended(a.value_ * b.value_);
  }
  friend HardExtended operator/(const HardExtended& a, const HardExtended& b) {
    return HardExtended(a.value_ / b.value_);
  }

  float ToFloat() const { return static_cast<float>(value_); }
  bool IsPositive() const { return value_ > 0; }
  DecimalDigits Digits(int count) const;

  bool Negative() const;
  std::uint64_t Mantissa() const;
  int Exponent() const;

 private:
  explicit HardExtended(long double v) : value_(v) {}
  long double value_ = 0;
};
using Extended = HardExtended;
#else
using Extended = SoftExtended;
#endif

}  // namespace zelvora
