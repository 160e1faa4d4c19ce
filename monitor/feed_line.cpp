#include "feed_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "result_texts.h"

namespace zelvora {

namespace {

constexpr std::size_t kStampLength = 19;  // "dd/mm/yyyy hh:nn:ss"
constexpr std::size_t kLongestGuessedSeparator = 8;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool At(const std::string& s, std::size_t pos, const std::string& piece) {
  return pos <= s.size() && s.compare(pos, piece.size(), piece) == 0;
}

// Two digits, a date separator, two digits, a separator, four digits, a blank, then the time
// as two digits three times with a time separator between.
bool IsStamp(const std::string& s) {
  if (s.size() < kStampLength) return false;
  static constexpr char kShape[] = "99/99/9999 99:99:99";
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const char want = kShape[i];
    if (want == '9' ? !IsDigit(s[i]) : (want == ' ' ? s[i] != ' ' : IsDigit(s[i]))) return false;
  }
  return true;
}

// A number text at pos: digits, a decimal separator and exactly `decimals` digits, or the
// exponent form ("1.23457E+06") that values too large for their precision take. Returns the
// position after it, or npos.
std::size_t MatchNumber(const std::string& s, std::size_t pos, int decimals) {
  std::size_t p = pos;
  while (p < s.size() && IsDigit(s[p])) ++p;
  if (p == pos || p >= s.size() || (s[p] != '.' && s[p] != ',')) return std::string::npos;
  ++p;
  std::size_t digits = p;
  while (digits < s.size() && IsDigit(s[digits])) ++digits;
  if (digits < s.size() && s[digits] == 'E' && p - pos == 2 && digits > p) {
    std::size_t e = digits + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    const std::size_t expDigits = e;
    while (e < s.size() && IsDigit(s[e])) ++e;
    return e > expDigits ? e : std::string::npos;
  }
  for (int i = 0; i < decimals; ++i, ++p) {
    if (p >= s.size() || !IsDigit(s[p])) return std::string::npos;
  }
  return p;
}

// The fields after "stamp SEP", the suffix already taken off. The name ends at the first
// separator behind which the three numbers follow.
bool ParseBody(const std::string& body, const std::string& sep, FeedResult& r) {
  static const std::string kPenaltyEnd = " penalty)";
  for (std::size_t nameEnd = 0; nameEnd <= body.size(); ++nameEnd) {
    if (!At(body, nameEnd, sep)) continue;
    std::size_t p = nameEnd + sep.size();
    std::size_t next = MatchNumber(body, p, 2);
    if (next == std::string::npos || !At(body, next, sep)) continue;
    const std::string kmh = body.substr(p, next - p);
    p = next + sep.size();
    next = MatchNumber(body, p, 2);
    if (next == std::string::npos || !At(body, next, sep)) continue;
    const std::string mph = body.substr(p, next - p);
    p = next + sep.size();
    next = MatchNumber(body, p, 3);
    if (next == std::string::npos) continue;
    const std::string seconds = body.substr(p, next - p);
    p = next;

    std::string penalty;
    if (At(body, p, sep + "(")) {
      const std::size_t open = p + sep.size() + 1;
      const std::size_t close = body.find(kPenaltyEnd, open);
      if (close != std::string::npos && At(body, close + kPenaltyEnd.size(), sep)) {
        penalty = body.substr(open, close - open);
        p = close + kPenaltyEnd.size();
      }
    }
    if (!At(body, p, sep)) continue;

    r.name = body.substr(0, nameEnd);
    r.kmh = kmh;
    r.mph = mph;
    r.seconds = seconds;
    r.penalty = penalty;
    r.remark = body.substr(p + sep.size());
    return true;
  }
  return false;
}

}  // namespace

std::string FeedTextFromData(const std::string& data) {
  std::string text = data.substr(0, std::min(data.size(), std::strlen(data.c_str())));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::optional<FeedResult> ParseFeedLine(const std::string& text, const std::string& separator) {
  if (!IsStamp(text)) return std::nullopt;
  FeedResult r;
  r.stamp = text.substr(0, kStampLength);

  std::string line = text;
  static const std::array<std::pair<const char*, FeedUnit>, 3> kSuffixes{
      {{",KMH", FeedUnit::Kmh}, {",MPH", FeedUnit::Mph}, {",SEC", FeedUnit::Sec}}};
  for (const auto& [suffix, unit] : kSuffixes) {
    const std::size_t n = std::strlen(suffix);
    if (line.size() >= kStampLength + n && line.compare(line.size() - n, n, suffix) == 0) {
      line.resize(line.size() - n);
      r.unit = unit;
      break;
    }
  }

  auto tryWith = [&](const std::string& sep) {
    return At(line, kStampLength, sep) && ParseBody(line.substr(kStampLength + sep.size()), sep, r);
  };
  bool parsed = tryWith(separator);
  for (std::size_t n = 1; !parsed && n <= kLongestGuessedSeparator; ++n) {
    if (kStampLength + n <= line.size()) parsed = tryWith(line.substr(kStampLength, n));
  }
  if (!parsed) parsed = tryWith("");
  if (!parsed) return std::nullopt;

  r.timedOut = r.remark.find("TIMEOUT") != std::string::npos;
  r.missed = !r.timedOut && r.remark.find("MISSED") != std::string::npos;
  return r;
}

MonitorTexts ComposeMonitorTexts(const FeedResult& r) {
  MonitorTexts t;
  t.name = r.name;
  t.stamp = r.stamp;
  if (r.timedOut || r.missed) {
    t.value = r.timedOut ? "TIMEOUT" : "MISSED";
    t.flagged = true;
    return t;
  }
  const Unit unit = r.unit == FeedUnit::Kmh   ? Unit::Kmh
                    : r.unit == FeedUnit::Mph ? Unit::Mph
                                              : Unit::Sec;
  const ResultTexts texts = ComposeResultTexts(unit, r.kmh, r.mph, r.seconds);
  t.value = texts.value;
  t.unit = texts.unit;
  t.other1 = texts.sub1;
  t.other2 = texts.sub2;
  if (!r.penalty.empty()) t.penalty = "incl. " + r.penalty + " s penalty";
  return t;
}

}  // namespace zelvora
