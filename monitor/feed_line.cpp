#include "feed_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

// What the body's parse looks up at every candidate end of the name, made once per line, so
// each candidate costs constant work: a line of digits or of separators stays linear in its
// length (anyone on the bus can publish one).
class LineIndex {
 public:
  explicit LineIndex(const std::string& s)
      : s_(s), digitsEnd_(s.size() + 1), penalty_(s.size() + 1) {
    static const std::string kPenaltyEnd = " penalty)";
    const std::size_t n = s.size();
    digitsEnd_[n] = static_cast<Pos>(n);
    penalty_[n] = kNone;
    for (std::size_t p = n; p-- > 0;) {
      digitsEnd_[p] = IsDigit(s[p]) ? digitsEnd_[p + 1] : static_cast<Pos>(p);
      penalty_[p] = s.compare(p, kPenaltyEnd.size(), kPenaltyEnd) == 0 ? static_cast<Pos>(p)
                                                                       : penalty_[p + 1];
    }
  }

  // Lines this long are not results; the tables' positions must fit.
  static bool Fits(const std::string& s) { return s.size() < kNone; }

  const std::string& Text() const { return s_; }
  std::size_t DigitsEnd(std::size_t pos) const { return digitsEnd_[pos]; }
  // The first " penalty)" at or after pos.
  std::size_t PenaltyEnd(std::size_t pos) const {
    return penalty_[pos] == kNone ? std::string::npos : penalty_[pos];
  }

 private:
  using Pos = std::uint32_t;
  static constexpr Pos kNone = UINT32_MAX;
  const std::string& s_;
  std::vector<Pos> digitsEnd_;  // end of the run of digits that starts at each position
  std::vector<Pos> penalty_;
};

// Where sep begins in s, found in one pass (prefix function), however long sep is.
std::vector<bool> SeparatorStarts(const std::string& s, std::size_t from, const std::string& sep) {
  std::vector<bool> at(s.size() + 1, sep.empty());
  if (sep.empty()) return at;
  std::vector<std::size_t> fail(sep.size(), 0);
  for (std::size_t i = 1, k = 0; i < sep.size(); ++i) {
    while (k > 0 && sep[i] != sep[k]) k = fail[k - 1];
    if (sep[i] == sep[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = from, k = 0; i < s.size(); ++i) {
    while (k > 0 && s[i] != sep[k]) k = fail[k - 1];
    if (s[i] == sep[k]) ++k;
    if (k == sep.size()) {
      at[i + 1 - k] = true;
      k = fail[k - 1];
    }
  }
  return at;
}

// A number text at pos: digits, a decimal separator and exactly `decimals` digits, or the
// exponent form ("1.23457E+06") that values too large for their precision take. Returns the
// position after it, or npos.
std::size_t MatchNumber(const LineIndex& ix, std::size_t pos, std::size_t decimals) {
  const std::string& s = ix.Text();
  std::size_t p = ix.DigitsEnd(pos);
  if (p == pos || p >= s.size() || (s[p] != '.' && s[p] != ',')) return std::string::npos;
  ++p;
  const std::size_t digits = ix.DigitsEnd(p);
  if (digits < s.size() && s[digits] == 'E' && p - pos == 2 && digits > p) {
    std::size_t e = digits + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    const std::size_t end = ix.DigitsEnd(e);
    return end > e ? end : std::string::npos;
  }
  return digits - p >= decimals ? p + decimals : std::string::npos;
}

// The fields from `begin` (after "stamp SEP") to the end of the line, the suffix already taken
// off. The name ends at the first separator behind which the three numbers follow.
bool ParseBody(const LineIndex& ix, std::size_t begin, const std::string& sep, FeedResult& r) {
  static const std::string kPenaltyEnd = " penalty)";
  const std::string& s = ix.Text();
  const std::vector<bool> sepAt = SeparatorStarts(s, begin, sep);
  const std::size_t m = sep.size();
  for (std::size_t nameEnd = begin; nameEnd <= s.size(); ++nameEnd) {
    if (!sepAt[nameEnd]) continue;
    std::size_t p = nameEnd + m;
    std::size_t next = MatchNumber(ix, p, 2);
    if (next == std::string::npos || !sepAt[next]) continue;
    const std::size_t kmh = p, kmhEnd = next;
    p = next + m;
    next = MatchNumber(ix, p, 2);
    if (next == std::string::npos || !sepAt[next]) continue;
    const std::size_t mph = p, mphEnd = next;
    p = next + m;
    next = MatchNumber(ix, p, 3);
    if (next == std::string::npos) continue;
    const std::size_t seconds = p, secondsEnd = next;
    p = next;

    std::size_t penalty = 0, penaltyEnd = 0;
    if (sepAt[p] && p + m < s.size() && s[p + m] == '(') {
      const std::size_t open = p + m + 1;
      const std::size_t close = ix.PenaltyEnd(open);
      if (close != std::string::npos && sepAt[close + kPenaltyEnd.size()]) {
        penalty = open;
        penaltyEnd = close;
        p = close + kPenaltyEnd.size();
      }
    }
    if (!sepAt[p]) continue;

    r.name = s.substr(begin, nameEnd - begin);
    r.kmh = s.substr(kmh, kmhEnd - kmh);
    r.mph = s.substr(mph, mphEnd - mph);
    r.seconds = s.substr(seconds, secondsEnd - seconds);
    r.penalty = s.substr(penalty, penaltyEnd - penalty);
    r.remark = s.substr(p + m);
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

  if (!LineIndex::Fits(line)) return std::nullopt;
  const LineIndex index(line);
  auto tryWith = [&](const std::string& sep) {
    return At(line, kStampLength, sep) && ParseBody(index, kStampLength + sep.size(), sep, r);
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
