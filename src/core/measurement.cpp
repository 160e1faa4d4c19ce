/*
 * Computes a run's km/h, mph and seconds through the arithmetic types of record_arithmetic.h and
 * lays such values out as fixed-point text. TMeasurement holds the raw time, penalty and distance.
 * Its Kmh, Mph and Seconds pass them to the templated helpers with Extended. Its Str methods round
 * the float results through FormatFixedIn. The explicit instantiations below make each helper
 * exist for every arithmetic type that is built in.
 */
#include "measurement.h"

#include <algorithm>
#include <limits>
#include <string>

#include "extended.h"
#include "record_arithmetic.h"

namespace zelvora {

template <class X>
float KmhIn(std::int32_t distance, std::int64_t timeMs) {
  // The metres-per-second value is rounded to float before it is scaled, so km/h carries that
  // rounding: 100 m in 5000 ms gives 20, then 72.
  const float v = (X::FromInt(distance) / X::FromInt(timeMs) * X::FromInt(1000)).ToFloat();
  return (X::FromFloat(v) * X::FromInt(3600) * X::Milli()).ToFloat();
}

template <class X>
float MphIn(float kmh) {
  return (X::KmToMile() * X::FromFloat(kmh)).ToFloat();
}

template <class X>
float SecondsIn(std::int64_t timeMs) {
  return (X::FromInt(timeMs) * X::Milli()).ToFloat();
}

template <class X>
std::string FormatFixedIn(const X& value, int precision, int decimals, char decimalSeparator) {
  // The first 18 significant digits, the last one rounded to nearest.
  DecimalDigits first;
  // Only a positive value is asked for digits; zero or a negative value leaves `digits` empty and
  // comes out as zeros, such as "0.00".
  if (value.IsPositive()) first = value.Digits(18);
  std::string& digits = first.digits;
  int e = first.exponent;

  // With precision 6, 1234567 has e = 7: its six digits "123457" become "1.23457E+06".
  if (!digits.empty() && e > precision) {
    // Too many integer digits for the precision: exponent form, as general number text.
    const DecimalDigits d = value.Digits(precision);
    std::string out(1, d.digits[0]);
    if (precision > 1) {
      out.push_back(decimalSeparator);
      out.append(d.digits, 1);
    }
    const int exponent = d.exponent - 1;
    // The exponent is padded to at least two digits.
    out += exponent < 10 ? "E+0" : "E+";
    out += std::to_string(exponent);
    return out;
  }

  if (!digits.empty()) {
    // n counts the significant digits to keep: the integer digits plus the decimals, capped at
    // precision. 123.4567 with 3 decimals keeps "123457".
    int n = e + decimals;
    if (n > precision) n = precision;
    if (n < 0) {
      digits.clear();  // below half of the last decimal place's reach: zero
    } else {
      // The first dropped digit decides, so a half rounds up, away from zero.
      const bool roundUp = static_cast<std::size_t>(n) < digits.size() && digits[n] >= '5';
      digits.resize(n);
      // A true result from AddOneToLastDigit moves the point one place right by raising e.
      if (roundUp && AddOneToLastDigit(digits)) ++e;
      // Strip to nothing if all kept digits are zero (can only happen with n = 0, no carry).
      if (digits.find_first_not_of('0') == std::string::npos) digits.clear();
    }
  }

  // digits now stand for 0.d1d2... * 10^e; lay them out around the decimal point.
  std::string intPart;
  std::string fracPart;
  if (!digits.empty()) {
    // Positions past the kept digits are '0', and negative positions are leading fraction zeros:
    // digits "5" with e = -1 and 2 decimals give "0.05".
    for (int i = 0; i < e; ++i) {
      intPart.push_back(i < static_cast<int>(digits.size()) ? digits[i] : '0');
    }
    for (int i = e; i < e + decimals; ++i) {
      fracPart.push_back(i >= 0 && i < static_cast<int>(digits.size()) ? digits[i] : '0');
    }
  }
  if (intPart.empty()) intPart.push_back('0');
  fracPart.resize(decimals, '0');
  if (decimals == 0) return intPart;
  intPart.push_back(decimalSeparator);
  intPart.append(fracPart);
  return intPart;
}

// The templates are defined only here, so each arithmetic type gets its instances spelled out.
// HardExtended gets them only when ZELVORA_X87_EXTENDED is defined.
#define ZELVORA_RECORD_ARITHMETIC(X)                   \
  template float KmhIn<X>(std::int32_t, std::int64_t); \
  template float MphIn<X>(float);                      \
  template float SecondsIn<X>(std::int64_t);           \
  template std::string FormatFixedIn<X>(const X&, int, int, char);
ZELVORA_RECORD_ARITHMETIC(SoftExtended)
#ifdef ZELVORA_X87_EXTENDED
ZELVORA_RECORD_ARITHMETIC(HardExtended)
#endif
#undef ZELVORA_RECORD_ARITHMETIC

std::string FormatFixed(long double value, int precision, int decimals, char decimalSeparator) {
  return FormatFixedIn(Extended::FromLongDouble(value), precision, decimals, decimalSeparator);
}

TMeasurement::TMeasurement(std::int32_t number, std::int32_t timeMs, TDateTime stamp)
    : FNumber(number), FTimeMs(timeMs), FStamp(stamp) {}

float TMeasurement::Kmh() const {
  // A missed or timed-out run has a time of 30000 ms but no speed.
  if (FMissed || FTimedOut) return 0.0f;
  // The sum is widened to 64 bits, so a penalty near the 32-bit limit cannot wrap. AddPenalty can
  // leave the penalty negative, which is why t can reach zero or below.
  const std::int64_t t = std::int64_t{FTimeMs} + FPenaltyMs;
  // Both gates within the same millisecond: no speed can be given; 0 keeps "inf" and "nan"
  // off the screen and ranks the run last by speed.
  if (t <= 0) return 0.0f;
  return KmhIn<Extended>(FDistance, t);
}

float TMeasurement::Mph() const {
  if (FMissed || FTimedOut) return 0.0f;
  // Mph is derived from Kmh, so a zero speed stays zero and mph carries the km/h rounding.
  return MphIn<Extended>(Kmh());
}

float TMeasurement::Seconds() const {
  // This one is not zeroed for missed or timed-out runs: they show 30.000 plus any penalty.
  return SecondsIn<Extended>(std::int64_t{FTimeMs} + FPenaltyMs);
}

std::string TMeasurement::KmhStr(char decimalSeparator) const {
  // Six significant digits and two decimals: 72 km/h reads "72.00", and a million or more turns to
  // exponent form.
  return FormatFixedIn(Extended::FromFloat(Kmh()), 6, 2, decimalSeparator);
}
std::string TMeasurement::MphStr(char decimalSeparator) const {
  return FormatFixedIn(Extended::FromFloat(Mph()), 6, 2, decimalSeparator);
}
std::string TMeasurement::SecStr(char decimalSeparator) const {
  return FormatFixedIn(Extended::FromFloat(Seconds()), 6, 3, decimalSeparator);
}

void TMeasurement::AddPenalty(std::int32_t ms) {
  const std::int64_t sum = std::int64_t{FPenaltyMs} + ms;
  // AddPenalty may go below zero. ChangePenalty stops at zero: a penalty of 1000 changed by -3000
  // becomes 0.
  FPenaltyMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void TMeasurement::ChangePenalty(std::int32_t deltaMs) {
  const std::int64_t sum = std::int64_t{FPenaltyMs} + deltaMs;
  FPenaltyMs = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
}

void TMeasurement::SetMissed() {
  FTimeMs = 30000;
  FMissed = true;
}

void TMeasurement::SetTimedOut() {
  FTimeMs = 30000;
  FTimedOut = true;
}

}  // namespace zelvora
