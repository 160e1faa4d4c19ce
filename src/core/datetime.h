// Local date and time as days since 30 December 1899, the fraction being the time of day.
#pragma once

#include <chrono>
#include <string>

namespace zelvora {

using TDateTime = double;

struct LocaleSeparators {
  char decimal = '.';
  char date = '/';
  char time = ':';
};

// The separators of the process's locale (LC_NUMERIC and LC_TIME as set by setlocale).
LocaleSeparators SystemSeparators();

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);
struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};
DateTimeParts DecodeDateTime(TDateTime value);

// The current local date and time.
TDateTime NowDateTime();
// The local date and time of a moment of the system clock, to the millisecond.
TDateTime LocalDateTimeOf(std::chrono::system_clock::time_point t);

// Patterns used by the system: "hh:nn:ss", "dd/mm/yyyy hh:nn:ss", "dd_mm_yyyy_hh_nn_ss".
// dd mm yyyy hh nn ss are replaced; "/" becomes the date separator and ":" the time separator.
std::string FormatDateTime(const std::string& pattern, TDateTime value,
                           const LocaleSeparators& seps);

// "yyyy-mm-ddThh:nn:ss+hh:nn": the local time `value` with the offset from UTC that the
// process's time zone (TZ) had at that moment. A local time that a clock change skipped or
// repeated takes the offset that mktime chooses for it.
std::string FormatIso8601(TDateTime value);

// A moment in UTC to the millisecond: "yyyy-mm-ddThh:nn:ss.zzzZ", or with `compact`
// "yyyymmddThhnnss.zzzZ" (no separators, for a name or a topic level).
std::string FormatUtcMs(std::chrono::system_clock::time_point t, bool compact = false);

}  // namespace zelvora
