/*
 * Converts between calendar fields and TDateTime, a double counting days from the 1899-12-30 epoch
 * with the time of day as the fraction, and formats such values. EncodeDateTime and DecodeDateTime
 * both go through the day-count helpers, shifted by kEpochOffset. NowDateTime and LocalDateTimeOf
 * read the local clock into TDateTime. FormatDateTime, FormatIso8601 and FormatUtcMs turn values
 * into text, and SystemSeparators supplies the locale's separators that FormatDateTime puts in
 * place of '/' and ':'.
 */
#include "datetime.h"

#include <langinfo.h>
#include <sys/time.h>
#include <time.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zelvora {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, so a leap day falls at the
  // end of the year; each year is then split into 400-year eras, with floor division for negative
  // years.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based year, and a January or February result
// moves back into the following calendar year.
void CivilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long yy = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Subtracted from every day count, so TDateTime 0 is this date, and a noon two days later encodes
// as 2.5.
const long kEpochOffset = DaysFromCivil(1899, 12, 30);

// The first character of a strftime format that is neither a conversion nor a letter.
char SeparatorOf(const char* format, char fallback) {
  if (!format) return fallback;
  // A '%' skips the character after it as a conversion, so "%d.%m.%y" gives '.'.
  for (const char* p = format; *p; ++p) {
    if (*p == '%') {
      if (p[1]) ++p;
      continue;
    }
    if (*p != ' ' && !std::isalpha(static_cast<unsigned char>(*p))) return *p;
  }
  return fallback;
}

}  // namespace

LocaleSeparators SystemSeparators() {
  LocaleSeparators s;
  const char* radix = nl_langinfo(RADIXCHAR);
  // A radix of more than one byte is not taken, and the decimal separator keeps its default.
  if (radix && radix[0] && !radix[1]) s.decimal = radix[0];
  s.date = SeparatorOf(nl_langinfo(D_FMT), '/');
  s.time = SeparatorOf(nl_langinfo(T_FMT), ':');
  return s;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const long days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset;
  // Fields are not range-checked; a minute of 90 simply adds an hour and a half.
  const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
  return static_cast<double>(days) + ms / 86400000.0;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  // Round to the nearest millisecond first, so 23:59:59.9995 does not read as 23:59:59.
  long long totalMs = std::llround(value * 86400000.0);
  // Example: -0.25 gives -21600000 ms; the remainder is negative, so it becomes 64800000 (18:00)
  // on day -1.
  long long days = totalMs / 86400000;
  long long msOfDay = totalMs % 86400000;
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  DateTimeParts p{};
  CivilFromDays(static_cast<long>(days) + kEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  return p;
}

TDateTime NowDateTime() {
  timeval tv{};
  // The microseconds are truncated to whole milliseconds.
  gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

TDateTime LocalDateTimeOf(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Floor division, so ms = -1 gives second -1 and millisecond 999, not second 0 and -1.
  const time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  tm local{};
  localtime_r(&secs, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(ms - secs * 1000));
}

std::string FormatDateTime(const std::string& pattern, TDateTime value,
                           const LocaleSeparators& seps) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  char buf[8];
  // Tokens are tried longest first at each position; text that matches none, a lone 'y' included,
  // is copied one character at a time.
  for (std::size_t i = 0; i < pattern.size();) {
    auto two = [&](int v) {
      // Only the last two digits are kept, so a value of 5 prints "05".
      std::snprintf(buf, sizeof buf, "%02d", v % 100);
      out += buf;
      i += 2;
    };
    // "mm" always means the month; minutes are written "nn".
    if (pattern.compare(i, 4, "yyyy") == 0) {
      std::snprintf(buf, sizeof buf, "%04d", p.year);
      out += buf;
      i += 4;
    } else if (pattern.compare(i, 2, "dd") == 0) {
      two(p.day);
    } else if (pattern.compare(i, 2, "mm") == 0) {
      two(p.month);
    } else if (pattern.compare(i, 2, "hh") == 0) {
      two(p.hour);
    } else if (pattern.compare(i, 2, "nn") == 0) {
      two(p.minute);
    } else if (pattern.compare(i, 2, "ss") == 0) {
      two(p.second);
    } else {
      const char c = pattern[i++];
      out += c == '/' ? seps.date : c == ':' ? seps.time : c;
    }
  }
  return out;
}

std::string FormatIso8601(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  tm local{};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  // With the DST flag unknown, mktime picks the offset in force at that local time; if it fails,
  // the offset stays 0 and "+00:00" is printed.
  local.tm_isdst = -1;
  long offset = 0;
  if (mktime(&local) != static_cast<time_t>(-1)) offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  // tm_gmtoff is in seconds: -16200 prints as "-04:30".
  if (offset < 0) offset = -offset;
  char buf[48];
  // The fields as recorded, not as mktime normalised them: a skipped hour keeps its digits.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", p.year, p.month,
                p.day, p.hour, p.minute, p.second, sign, offset / 3600, offset / 60 % 60);
  return buf;
}

std::string FormatUtcMs(std::chrono::system_clock::time_point t, bool compact) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
  // Floor, not truncation: a moment before 1970 still has its milliseconds in 0..999.
  const std::int64_t msOfSecond = ((ms % 1000) + 1000) % 1000;
  // Example: ms = -1 gives msOfSecond 999 and second -1, printed as ".999" of the second before
  // the epoch.
  const auto seconds = static_cast<std::time_t>((ms - msOfSecond) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[80];
  // compact drops the date and time separators but keeps 'T', the milliseconds and the 'Z'.
  std::snprintf(text, sizeof text,
                compact ? "%04d%02d%02dT%02d%02d%02d.%03dZ" : "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(msOfSecond));
  return text;
}

}  // namespace zelvora
