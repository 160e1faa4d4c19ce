/*
 * Implements the two extended-precision types. SoftExtended keeps a sign, a 64-bit mantissa with
 * its top bit set and a binary exponent, and multiplies and divides in 128-bit integers with
 * round-to-nearest-even. HardExtended reads the same three fields out of an x87 long double, so
 * both report their parts in the same form. SoftExtended's Digits expands the value exactly, the
 * integer part by base-10^9 division and the fraction digit by digit, and RoundDigits then rounds
 * to the requested count; HardExtended leaves the expansion to printf.
 */
#include "extended.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelvora {

namespace {

using u128 = unsigned __int128;
// The mantissa 2^63 that stands in when rounding carries out of 64 bits, with the exponent raised
// by one.
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// value >> shift, rounded to nearest with ties to even; shift may exceed the width.
u128 RoundShift(u128 value, int shift) {
  if (shift <= 0) return value;
  // Shifting a 128-bit value by 128 or more is undefined, so these widths are handled apart; above
  // 128 every value is below half a unit and rounds to 0.
  if (shift > 128) return 0;
  const u128 kept = shift == 128 ? 0 : value >> shift;
  const u128 dropped = shift == 128 ? value : value & ((u128{1} << shift) - 1);
  const u128 half = u128{1} << (shift - 1);
  // Example: 11 shifted by 2 drops 3 against a half of 2 and gives 3 (2.75); 10 shifted by 2 is a
  // tie with even kept 2 and stays 2.
  if (dropped > half || (dropped == half && (kept & 1))) return kept + 1;
  return kept;
}

// A wide unsigned integer, least significant 32-bit word first; only as much of one as the
// exact decimal expansion of an extended value needs.
using Wide = std::vector<std::uint32_t>;

bool IsZero(const Wide& n) {
  for (std::uint32_t w : n) {
    if (w) return false;
  }
  return true;
}

// Needs shift >= 0: shift/32 zero words, then m moved by the remaining bits over three words; m=1,
// shift=40 gives {0, 256, 0, 0}, that is 2^40.
Wide WideShiftedLeft(std::uint64_t m, int shift) {
  Wide n(static_cast<std::size_t>(shift / 32), 0);
  const int bits = shift % 32;
  const u128 v = static_cast<u128>(m) << bits;
  for (int i = 0; i < 3; ++i) n.push_back(static_cast<std::uint32_t>(v >> (32 * i)));
  return n;
}

// Each word times a 32-bit factor plus carry fits in 64 bits, so the carry stays below 2^32 and at
// most one word is added.
void MultiplySmall(Wide& n, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (std::uint32_t& w : n) {
    const std::uint64_t v = std::uint64_t{w} * factor + carry;
    w = static_cast<std::uint32_t>(v);
    carry = v >> 32;
  }
  if (carry) n.push_back(static_cast<std::uint32_t>(carry));
}

std::uint32_t DivideSmall(Wide& n, std::uint32_t divisor) {
  std::uint64_t rest = 0;
  // Works from the most significant word; the remainder stays below the divisor, so each partial
  // quotient fits in 32 bits.
  for (std::size_t i = n.size(); i-- > 0;) {
    const std::uint64_t v = (rest << 32) | n[i];
    n[i] = static_cast<std::uint32_t>(v / divisor);
    rest = v % divisor;
  }
  return static_cast<std::uint32_t>(rest);
}

std::string DecimalOf(Wide n) {
  std::string out;
  while (!IsZero(n)) {
    std::uint32_t chunk = DivideSmall(n, 1000000000u);
    // Each chunk is written as exactly nine digits, inner zeros included; 1234567890 becomes
    // "000000001234567890" and the leading zeros are cut below. Zero gives an empty string.
    for (int i = 0; i < 9; ++i) {
      out.insert(out.begin(), static_cast<char>('0' + chunk % 10));
      chunk /= 10;
    }
  }
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string() : out.substr(first);
}

// The fraction f / 2^bits; each call multiplies it by ten and takes off the integer digit.
class Fraction {
 public:
  // n_ holds the numerator f; the binary point sits bits_ bits up, so the value stays below 1.
  Fraction(std::uint64_t f, int bits) : bits_(bits), n_(WideShiftedLeft(f, 0)) {}
  bool IsZero() const { return zelvora::IsZero(n_); }
  int NextDigit() {
    MultiplySmall(n_, 10);
    const std::size_t word = static_cast<std::size_t>(bits_ / 32);
    const int bit = bits_ % 32;
    // Ten times a value below 1 is below 10, so the integer part fits in four bits above the
    // point, within the words at `word` and `word + 1`.
    n_.resize(std::max(n_.size(), word + 2), 0);
    const std::uint64_t high = (std::uint64_t{n_[word + 1]} << 32) | n_[word];
    const int digit = static_cast<int>(high >> bit);
    // Clearing everything at and above the point leaves the fraction for the next call. Example:
    // f=1, bits=1 (0.5): times ten is 10, digit 10>>1 = 5, 10 & 1 = 0, so the expansion ends. A
    // bit of 0 clears the whole word, as a 32-bit shift would be undefined.
    n_[word] &= bit == 0 ? 0u : (std::uint32_t{0xFFFFFFFFu} >> (32 - bit));
    for (std::size_t i = word + 1; i < n_.size(); ++i) n_[i] = 0;
    return digit;
  }

 private:
  int bits_;
  Wide n_;
};

// Rounds `sig` (count + 1 or more exact digits, the rest being `sticky`) to `count` digits.
DecimalDigits RoundDigits(std::string sig, int exponent, int count, bool sticky) {
  for (std::size_t i = static_cast<std::size_t>(count) + 1; i < sig.size(); ++i) {
    if (sig[i] != '0') sticky = true;
  }
  // A shorter sig is padded with zeros, which is exact when the expansion ended early. Example:
  // "12350", count 3: next '5', no sticky, '3' odd, so "124"; "12250" gives "122".
  sig.resize(static_cast<std::size_t>(count) + 1, '0');
  const char next = sig.back();
  sig.pop_back();
  const bool odd = (sig.back() - '0') % 2 == 1;
  if ((next > '5' || (next == '5' && (sticky || odd))) && AddOneToLastDigit(sig)) {
    // A carry such as "999" to "1000" adds a digit; the last, now a zero, goes and the exponent
    // rises, keeping 0.999 to 0.100×10^1.
    sig.pop_back();
    ++exponent;
  }
  return {sig, exponent};
}

}  // namespace

bool AddOneToLastDigit(std::string& digits) {
  std::size_t i = digits.size();
  // Trailing nines become zeros; "199" gives "200" and false, "99" gives "100" and true, an empty
  // string gives "1".
  for (; i > 0 && digits[i - 1] == '9'; --i) digits[i - 1] = '0';
  if (i > 0) {
    ++digits[i - 1];
    return false;
  }
  digits.insert(digits.begin(), '1');
  return true;
}

SoftExtended SoftExtended::FromParts(bool negative, std::uint64_t mantissa, int exponent) {
  SoftExtended x;
  // Zero always becomes the default value, so a negative sign on zero is not kept.
  if (mantissa == 0) return x;
  // Normalizes so the top bit is set; mantissa 1 with exponent 0 becomes 2^63 with exponent -63,
  // the same value.
  const int shift = std::countl_zero(mantissa);
  x.negative_ = negative;
  x.mantissa_ = mantissa << shift;
  x.exponent_ = exponent - shift;
  return x;
}

SoftExtended SoftExtended::FromInt(std::int64_t n) {
  const std::uint64_t magnitude =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  return FromParts(n < 0, magnitude, 0);
}

SoftExtended SoftExtended::FromFloat(float f) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  const bool negative = (bits >> 31) != 0;
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  const std::uint32_t fraction = bits & 0x7FFFFF;
  if (field == 0) return FromParts(negative, fraction, -149);  // zero or subnormal
  // A normal single adds the implicit bit; 1.0f has field 127, so 2^23 * 2^-23.
  return FromParts(negative, fraction | 0x800000u, field - 150);
}

SoftExtended SoftExtended::FromLongDouble(long double x) {
  if (x == 0) return SoftExtended();
  const bool negative = std::signbit(x);
  int e = 0;
  // frexp gives [0.5, 1), scaled by 2^64 into [2^63, 2^64); the part below 1 is what a 64-bit
  // mantissa cannot hold, which on x87 is always zero.
  const long double scaled = std::ldexp(std::frexp(std::fabs(x), &e), 64);  // [2^63, 2^64)
  std::uint64_t m = static_cast<std::uint64_t>(scaled);
  const long double rest = scaled - static_cast<long double>(m);
  if (rest > 0.5L || (rest == 0.5L && (m & 1))) {
    // Only 2^64 - 1 can wrap to 0 here; the rounded value 2^64 is written as 2^63 with the
    // exponent one higher.
    if (++m == 0) return FromParts(negative, kTopBit, e - 63);
  }
  return FromParts(negative, m, e - 64);
}

// The x87 values of 0.001L and 0.6215040397762585512L.
SoftExtended SoftExtended::Milli() {
  return FromParts(false, 0x83126E978D4FDF3Bull, -73);
}
SoftExtended SoftExtended::KmToMile() {
  return FromParts(false, 0x9F1AE3852BC0FEF7ull, -64);
}

SoftExtended operator*(const SoftExtended& a, const SoftExtended& b) {
  SoftExtended p;
  if (a.mantissa_ == 0 || b.mantissa_ == 0) return p;
  // Both top bits are set, hence the range; keeping 64 bits drops 64 bits when bit 127 is set and
  // 63 otherwise. Example: 1 times 1: 2^126, shift 63, mantissa 2^63, exponent -63-63+63 = -63.
  const u128 product = static_cast<u128>(a.mantissa_) * b.mantissa_;  // [2^126, 2^128)
  const int shift = (product >> 127) ? 64 : 63;
  const u128 m = RoundShift(product, shift);
  p.negative_ = a.negative_ != b.negative_;
  if (m >> 64) {  // rounded up to the next power of two
    p.mantissa_ = kTopBit;
    p.exponent_ = a.exponent_ + b.exponent_ + shift + 1;
  } else {
    p.mantissa_ = static_cast<std::uint64_t>(m);
    p.exponent_ = a.exponent_ + b.exponent_ + shift;
  }
  return p;
}

SoftExtended operator/(const SoftExtended& a, const SoftExtended& b) {
  SoftExtended q;
  if (a.mantissa_ == 0) return q;
  const u128 dividend = static_cast<u128>(a.mantissa_) << 64;
  // Both mantissas lie in [2^63, 2^64), so their ratio lies in (1/2, 2) and the quotient of the
  // 2^64-scaled dividend has 64 or 65 bits. A zero divisor is not checked.
  const u128 quotient = dividend / b.mantissa_;  // (2^63, 2^65)
  const bool inexact = dividend % b.mantissa_ != 0;
  u128 m;
  int exponent = a.exponent_ - b.exponent_ - 64;
  if (quotient >> 64) {
    // One bit too many: it is the rounding bit, the remainder says whether more follows.
    m = quotient >> 1;
    const bool round = quotient & 1;
    // A set rounding bit is a tie only when nothing remains; then the even mantissa is kept.
    if (round && (inexact || (m & 1))) ++m;
    exponent += 1;
  } else {
    // Exactly 64 bits: twice the remainder against the divisor decides.
    m = quotient;
    const u128 twice = (dividend % b.mantissa_) * 2;
    if (twice > b.mantissa_ || (twice == b.mantissa_ && (m & 1))) ++m;
  }
  // Rounding up can reach exactly 2^64; its dropped low bit is zero, so the shift loses nothing.
  if (m >> 64) {
    m >>= 1;
    exponent += 1;
  }
  q.negative_ = a.negative_ != b.negative_;
  q.mantissa_ = static_cast<std::uint64_t>(m);
  q.exponent_ = exponent;
  return q;
}

float SoftExtended::ToFloat() const {
  if (mantissa_ == 0) return negative_ ? -0.0f : 0.0f;
  // 24 bits for a normal single; below 2^-126 the subnormal spacing of 2^-149 keeps fewer.
  const int top = exponent_ + 63;
  int shift = 40;
  if (top < -126) shift += -126 - top;
  const u128 kept = RoundShift(mantissa_, shift);
  const float magnitude = std::ldexp(static_cast<float>(kept), exponent_ + shift);
  return negative_ ? -magnitude : magnitude;
}

DecimalDigits SoftExtended::Digits(int count) const {
  if (mantissa_ == 0 || count < 1) return {};
  std::string sig;
  int exponent = 0;
  bool sticky = false;
  if (exponent_ >= 0) {
    sig = DecimalOf(WideShiftedLeft(mantissa_, exponent_));
    exponent = static_cast<int>(sig.size());
  } else {
    const int bits = -exponent_;
    // Shifting a 64-bit value by 64 or more is undefined; then the whole part is 0 and the full
    // mantissa is fraction.
    const std::uint64_t whole = bits < 64 ? mantissa_ >> bits : 0;
    const std::uint64_t part = bits < 64 ? mantissa_ & ((std::uint64_t{1} << bits) - 1) : mantissa_;
    sig = DecimalOf(WideShiftedLeft(whole, 0));
    exponent = static_cast<int>(sig.size());
    Fraction fraction(part, bits);
    // The exact expansion ends after `bits` digits at most; stop as soon as the rounding digit
    // is known and the rest is reduced to whether it is zero.
    while (sig.size() < static_cast<std::size_t>(count) + 1 && !fraction.IsZero()) {
      const int digit = fraction.NextDigit();
      if (sig.empty() && digit == 0) {
        // With no whole part, leading zeros lower the exponent instead of becoming digits: 0.05
        // yields "5" with exponent -1.
        --exponent;
        continue;
      }
      sig.push_back(static_cast<char>('0' + digit));
    }
    // Set whether or not the loop ran, so a whole part that already gave count + 1 digits still
    // notes a non-zero fraction.
    sticky = !fraction.IsZero();
  }
  return RoundDigits(sig, exponent, count, sticky);
}

#ifdef ZELVORA_X87_EXTENDED
DecimalDigits HardExtended::Digits(int count) const {
  if (value_ == 0 || count < 1) return {};
  char buf[128];
  // "%.*Le" gives count significant digits as d.ddd e±XX; 123.45 with count 3 prints "1.23e+02".
  std::snprintf(buf, sizeof buf, "%.*Le", count - 1, value_);
  DecimalDigits d;
  const char* p = buf;
  // The radix character depends on the C locale; take the digits and skip everything else.
  for (; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  }
  // One more than the printed exponent turns d.ddd×10^e into 0.ddd×10^(e+1): the example gives
  // digits "123", exponent 3.
  d.exponent = (*p == 'e') ? std::atoi(p + 1) + 1 : 1;
  return d;
}

namespace {
struct X87Bits {
  std::uint64_t mantissa;
  std::uint16_t signAndExponent;
};
X87Bits BitsOf(long double v) {
  X87Bits b{};
  // Byte copies read the 80-bit layout without aliasing the long double: eight bytes of mantissa
  // with its explicit top bit, then sign and 15-bit exponent.
  std::memcpy(&b.mantissa, &v, 8);
  std::memcpy(&b.signAndExponent, reinterpret_cast<const unsigned char*>(&v) + 8, 2);
  return b;
}
}  // namespace

bool HardExtended::Negative() const {
  return (BitsOf(value_).signAndExponent & 0x8000) != 0;
}
std::uint64_t HardExtended::Mantissa() const {
  return BitsOf(value_).mantissa;
}
int HardExtended::Exponent() const {
  const X87Bits b = BitsOf(value_);
  if (b.mantissa == 0) return 0;
  // Removes the bias 16383 and 63 more so the value reads mantissa × 2^exponent as in
  // SoftExtended; 1.0L gives mantissa 2^63 and exponent -63. Zero reports 0 to match SoftExtended.
  return static_cast<int>(b.signAndExponent & 0x7FFF) - 16383 - 63;
}
#endif

}  // namespace zelvora
