#include "history_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include "history.h"

namespace zelvora {
namespace {

// Lines longer than this only take part once the file's form is known: finding the form tries
// every separator length at every position.
constexpr std::size_t kMaxSampleLineBytes = 1024;
constexpr std::size_t kSampleLines = 16;
// Places in one line where the values are tried.
constexpr int kMaxAttempts = 64;
constexpr std::size_t kStampBytes = 19;  // "dd/mm/yyyy hh:nn:ss"

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int Number(std::string_view s, std::size_t pos, std::size_t count) {
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

struct Stamp {
  char date = '/';
  char time = ':';
  TDateTime value = 0;
};

// "dd/mm/yyyy hh:nn:ss" at the line's start, with any non-digit as date and time separator.
std::optional<Stamp> ReadStamp(std::string_view line) {
  if (line.size() < kStampBytes) return std::nullopt;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!IsDigit(line[i])) return std::nullopt;
  }
  Stamp s;
  s.date = line[2];
  s.time = line[13];
  if (IsDigit(s.date) || IsDigit(s.time) || line[5] != s.date || line[16] != s.time ||
      line[10] != ' ') {
    return std::nullopt;
  }
  const int day = Number(line, 0, 2), month = Number(line, 3, 2), year = Number(line, 6, 4);
  const int hour = Number(line, 11, 2), minute = Number(line, 14, 2), second = Number(line, 17, 2);
  if (day < 1 || day > 31 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // A day that the month does not have comes out as another date and fails the final check.
  s.value = EncodeDateTime(year, month, day, hour, minute, second);
  return s;
}

struct Value {
  std::string_view text;
  long double value = 0;
};

// A value as the fixed-point conversion writes it at `pos`: digits, the decimal separator and
// exactly `decimals` decimals, or the exponent form "d.dddddE+nn" of `precision` digits.
std::optional<Value> ReadValue(std::string_view s, std::size_t pos, char dec, int decimals,
                               int precision, std::size_t& end) {
  std::size_t i = pos;
  long double whole = 0;
  // At most `precision` digits before the separator; more would be the exponent form. The
  // bound also keeps a long run of digits from being read again at every position.
  while (i < s.size() && IsDigit(s[i]) && i - pos <= static_cast<std::size_t>(precision)) {
    whole = whole * 10 + (s[i++] - '0');
  }
  if (i == pos || i >= s.size() || s[i] != dec) return std::nullopt;
  // Exponent form: one digit before the separator, precision - 1 after it, then "E+".
  const std::size_t expAt = i + 1 + static_cast<std::size_t>(precision - 1);
  if (i == pos + 1 && expAt + 4 <= s.size() && s.compare(expAt, 2, "E+") == 0) {
    long double mantissa = whole;
    long double scale = 1;
    bool ok = true;
    for (std::size_t k = i + 1; k < expAt; ++k) {
      if (!IsDigit(s[k])) ok = false;
      scale /= 10;
      mantissa += (s[k] - '0') * scale;
    }
    std::size_t k = expAt + 2;
    int exponent = 0;
    while (ok && k < s.size() && IsDigit(s[k]) && exponent < 1000)
      exponent = exponent * 10 + (s[k++] - '0');
    if (ok && k >= expAt + 4) {
      end = k;
      return Value{s.substr(pos, k - pos), mantissa * std::pow(10.0L, exponent)};
    }
  }
  long double fraction = 0;
  long double scale = 1;
  for (int k = 1; k <= decimals; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    if (at >= s.size() || !IsDigit(s[at])) return std::nullopt;
    scale /= 10;
    fraction += (s[at] - '0') * scale;
  }
  end = i + 1 + static_cast<std::size_t>(decimals);
  return Value{s.substr(pos, end - pos), whole + fraction};
}

struct Format {
  std::string separator;
  LocaleSeparators locale;
  // Ties go to the shorter separator, then to the decimal point.
  auto Key() const { return std::make_tuple(separator.size(), separator, locale.decimal != '.'); }
  bool operator<(const Format& o) const {
    return std::make_tuple(separator, locale.decimal, locale.date, locale.time) <
           std::make_tuple(o.separator, o.locale.decimal, o.locale.date, o.locale.time);
  }
};

bool StartsWithAt(std::string_view s, std::size_t pos, std::string_view what) {
  return pos <= s.size() && s.substr(pos).starts_with(what);
}

// The run whose detail line is exactly `line`, from the values found in it; null when there is
// none.
std::unique_ptr<TMeasurement> Rebuild(std::string_view line, const Format& f, int number,
                                      TDateTime stamp, std::string_view name, const Value& kmh,
                                      const Value& mph, const Value& seconds,
                                      const std::optional<Value>& penalty,
                                      std::string_view remark) {
  const long double totalMs = std::round(seconds.value * 1000);
  if (totalMs > std::numeric_limits<std::int32_t>::max()) return nullptr;
  const long double penaltyMs = penalty ? std::round(penalty->value) * 1000 : 0;
  if (penaltyMs > totalMs) return nullptr;
  const auto timeMs = static_cast<std::int32_t>(totalMs - penaltyMs);

  auto m = std::make_unique<TMeasurement>(number, timeMs, stamp);
  if (penaltyMs > 0) m->AddPenalty(static_cast<std::int32_t>(penaltyMs));
  m->SetName(std::string(name));
  m->SetRemark(std::string(remark));
  const bool noSpeed = kmh.value == 0 && mph.value == 0;
  if (noSpeed && timeMs == 30000) {
    if (remark.starts_with("\"MISSED\" ")) {
      m->SetMissed();
    } else if (remark.starts_with("\"TIMEOUT\" ")) {
      m->SetTimedOut();
    }
  }
  if (!noSpeed) {
    // The distance whose speeds come out exactly as written.
    const long double near = kmh.value * totalMs / 3600;
    if (!(near < std::numeric_limits<std::int32_t>::max() - 3)) return nullptr;
    bool found = false;
    for (auto d = static_cast<std::int64_t>(std::floor(near)) - 2; d <= std::ceil(near) + 2; ++d) {
      if (d < 1) continue;
      m->SetDistance(static_cast<std::int32_t>(d));
      if (m->KmhStr(f.locale.decimal) == kmh.text && m->MphStr(f.locale.decimal) == mph.text) {
        found = true;
        break;
      }
    }
    if (!found) return nullptr;
  }
  if (FormatDetailStr(*m, f.separator, f.locale) != line) return nullptr;
  return m;
}

std::unique_ptr<TMeasurement> ReadLine(std::string_view line, const Format& f, int number) {
  if (line.size() > kMaxHistoryLineBytes) return nullptr;
  const std::optional<Stamp> stamp = ReadStamp(line);
  if (!stamp || stamp->date != f.locale.date || stamp->time != f.locale.time) return nullptr;
  const std::string_view sep = f.separator;
  if (!StartsWithAt(line, kStampBytes, sep)) return nullptr;
  const std::size_t nameStart = kStampBytes + sep.size();
  const char dec = f.locale.decimal;
  // The shortest name after which the values follow. A line the program wrote has few places
  // where values follow a separator; a line made to have thousands is not tried at each.
  int attempts = 0;
  for (std::size_t q = nameStart; q + sep.size() <= line.size() && attempts < kMaxAttempts; ++q) {
    if (!StartsWithAt(line, q, sep)) continue;
    std::size_t end = 0;
    const auto kmh = ReadValue(line, q + sep.size(), dec, 2, 6, end);
    if (!kmh || !StartsWithAt(line, end, sep)) continue;
    const auto mph = ReadValue(line, end + sep.size(), dec, 2, 6, end);
    if (!mph || !StartsWithAt(line, end, sep)) continue;
    const auto seconds = ReadValue(line, end + sep.size(), dec, 3, 6, end);
    if (!seconds) continue;
    ++attempts;
    const std::string_view name = line.substr(nameStart, q - nameStart);
    // The penalty piece first: a remark that starts like one counts as one.
    std::size_t pieceEnd = 0;
    const std::size_t open = end + sep.size();
    if (StartsWithAt(line, end, sep) && StartsWithAt(line, open, "(")) {
      const auto penalty = ReadValue(line, open + 1, dec, 1, 3, pieceEnd);
      if (penalty && StartsWithAt(line, pieceEnd, " penalty)") &&
          StartsWithAt(line, pieceEnd + 9, sep)) {
        const std::size_t remarkAt = pieceEnd + 9 + sep.size();
        if (auto m = Rebuild(line, f, number, stamp->value, name, *kmh, *mph, *seconds, penalty,
                             line.substr(remarkAt))) {
          return m;
        }
      }
    }
    if (StartsWithAt(line, end, sep)) {
      if (auto m = Rebuild(line, f, number, stamp->value, name, *kmh, *mph, *seconds, std::nullopt,
                           line.substr(end + sep.size()))) {
        return m;
      }
    }
  }
  return nullptr;
}

std::vector<std::string_view> CutLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
  }
  return lines;
}

// The form that reads the most of the first lines; none when no line reads at all.
std::optional<Format> FindFormat(const std::vector<std::string_view>& lines) {
  std::map<Format, std::size_t> reads;
  std::size_t sampled = 0;
  for (std::size_t n = 0; n < lines.size() && sampled < kSampleLines; ++n) {
    const std::string_view line = lines[n];
    if (line.size() > kMaxSampleLineBytes) continue;
    const std::optional<Stamp> stamp = ReadStamp(line);
    if (!stamp) continue;
    ++sampled;
    for (char dec : {'.', ','}) {
      const std::size_t longest = std::min(kMaxSeparatorBytes, line.size() - kStampBytes);
      for (std::size_t k = 0; k <= longest; ++k) {
        Format f{std::string(line.substr(kStampBytes, k)), {dec, stamp->date, stamp->time}};
        if (ReadLine(line, f, 0)) ++reads[f];
      }
    }
  }
  std::optional<Format> best;
  std::size_t bestReads = 0;
  for (const auto& [f, count] : reads) {
    if (!best || count > bestReads || (count == bestReads && f.Key() < best->Key())) {
      best = f;
      bestReads = count;
    }
  }
  return best;
}

}  // namespace

HistoryDay ReadHistory(std::string_view bytes) {
  const std::vector<std::string_view> lines = CutLines(bytes);
  HistoryDay day;
  const std::optional<Format> format = FindFormat(lines);
  if (format) {
    day.separator = format->separator;
    day.locale = format->locale;
  }
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::unique_ptr<TMeasurement> m;
    if (format && n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      m = ReadLine(lines[n], *format, static_cast<int>(n));
    }
    if (m) {
      day.runs.push_back(std::move(m));
    } else {
      day.unread.push_back({n + 1, std::string(lines[n])});
    }
  }
  return day;
}

HistoryFile ReadHistoryFile(const std::string& path) {
  HistoryFile file;
  std::string bytes;
  file.status = ReadRegularFile(path, kMaxHistoryBytes, bytes);
  if (file.status == ReadStatus::kOk) file.day = ReadHistory(bytes);
  return file;
}

std::string HistoryReadError(const std::string& path, ReadStatus status) {
  const char* why = "it cannot be read";
  switch (status) {
    case ReadStatus::kOk:
      return {};
    case ReadStatus::kMissing:
      why = "it does not exist";
      break;
    case ReadStatus::kNotRegular:
      why = "it is not a regular file";
      break;
    case ReadStatus::kTooLarge:
      why = "it is larger than 256 MiB";
      break;
    case ReadStatus::kError:
      break;
  }
  return "Cannot open file " + path + ": " + why;
}

}  // namespace zelvora
