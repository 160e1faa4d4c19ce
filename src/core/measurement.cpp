#include "measurement.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace zelvora {

namespace {

// The extended-precision values nearest to 1/1000 and to 1/1.609 (a mile is 1.609 km).
constexpr long double kMilli = 0.001L;
constexpr long double kKmToMile = 0.6215040397762585512L;

// The first 18 significant digits of x (x > 0), the last one rounded to nearest, and the
// decimal exponent e with x = 0.d1d2...d18 * 10^e.
void SignificantDigits(long double x, std::string& digits, int& exponent) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17Le", x);
  digits.clear();
  const char* p = buf;
  // The radix character depends on the C locale; take the digits and skip everything else.
  for (; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  }
  exponent = (*p == 'e') ? std::atoi(p + 1) + 1 : 1;
}

}  // namespace

std::string FormatFixed(long double value, int precision, int decimals, char decimalSeparator) {
  std::string digits;
  int e = 0;
  if (value > 0) SignificantDigits(value, digits, e);

  if (!digits.empty() && e > precision) {
    // Too many integer digits for the precision: exponent form, as general number text.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*LE", precision - 1, value);
    std::string out(buf);
    for (char& c : out) {
      if (c == '.' || c == ',') c = decimalSeparator;
    }
    return out;
  }

  if (!digits.empty()) {
    int n = e + decimals;
    if (n > precision) n = precision;
    if (n < 0) {
      digits.clear();  // below half of the last decimal place's reach: zero
    } else {
      const bool roundUp = static_cast<std::size_t>(n) < digits.size() && digits[n] >= '5';
      digits.resize(n);
      if (roundUp) {
        int i = n - 1;
        for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
        if (i >= 0) {
          ++digits[i];
        } else {
          digits.insert(digits.begin(), '1');
          ++e;
        }
      }
      // Strip to nothing if all kept digits are zero (can only happen with n = 0, no carry).
      if (digits.find_first_not_of('0') == std::string::npos) digits.clear();
    }
  }

  // digits now stand for 0.d1d2... * 10^e; lay them out around the decimal point.
  std::string intPart;
  std::string fracPart;
  if (!digits.empty()) {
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

TMeasurement::TMeasurement(std::int32_t number, std::int32_t timeMs, TDateTime stamp)
    : FNumber(number), FTimeMs(timeMs), FStamp(stamp) {}

float TMeasurement::Kmh() const {
  if (FMissed || FTimedOut) return 0.0f;
  const long double t = static_cast<long double>(FTimeMs) + FPenaltyMs;
  // Both gates within the same millisecond: no speed can be given; 0 keeps "inf" and "nan"
  // off the screen and ranks the run last by speed.
  if (t <= 0) return 0.0f;
  const float v = static_cast<float>(static_cast<long double>(FDistance) / t * 1000.0L);
  return static_cast<float>(static_cast<long double>(v) * 3600.0L * kMilli);
}

float TMeasurement::Mph() const {
  if (FMissed || FTimedOut) return 0.0f;
  return static_cast<float>(kKmToMile * static_cast<long double>(Kmh()));
}

float TMeasurement::Seconds() const {
  return static_cast<float>((static_cast<long double>(FTimeMs) + FPenaltyMs) * kMilli);
}

std::string TMeasurement::KmhStr(char sep) const {
  return FormatFixed(Kmh(), 6, 2, sep);
}
std::string TMeasurement::MphStr(char sep) const {
  return FormatFixed(Mph(), 6, 2, sep);
}
std::string TMeasurement::SecStr(char sep) const {
  return FormatFixed(Seconds(), 6, 3, sep);
}

void TMeasurement::AddPenalty(std::int32_t ms) {
  const std::int64_t sum = std::int64_t{FPenaltyMs} + ms;
  FPenaltyMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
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
