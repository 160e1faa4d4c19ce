/*
 * Turns rule-profile text into a RuleProfile and back, and checks a judge's typed value.
 * ParseRuleProfile walks the text line by line and hands each Key = Value pair to ApplyKey, which
 * fills the profile or returns a message that LineError prefixes with the line number.
 * ReadRuleProfile reads a file under the size limit, then parses it. RuleProfileText writes each
 * field with the spellings ApplyKey matches, so its output parses back. ParseJudgedValue shares
 * ParseHundredths with the Minimum and Maximum keys.
 */
#include "rule_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

namespace zelvora {
namespace {

// 65536 bytes; checked on the text in ParseRuleProfile, and on the file's size and the bytes read
// in ReadRuleProfile.
constexpr std::size_t kProfileLimit = 64 * 1024;
// Decimals takes one digit from 0 to this, so "06" and "7" are refused; RuleProfileText clamps to
// the same range.
constexpr int kMaxDecimals = 6;
// Points a profile may give a no-result; far above any percentage or rank.
constexpr double kMaxPoints = 1000000;
// Judged bounds in hundredths: 100 km, far above any distance or score.
constexpr std::int64_t kMaxBound = 10000000;

// Strips line ends too, so a CR LF file parses like an LF one; an all-blank text gives an empty
// string.
std::string Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return std::string(s.substr(first, last - first + 1));
}

// ASCII letters only; other bytes, UTF-8 ones included, stay as they are. Keys and enumerated
// values are matched through it, so "Rank-Points" equals "rank-points".
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A non-negative number in plain decimal notation ("12", "12.5"); nothing else.
std::optional<double> ParsePoints(const std::string& text) {
  // A second point falls to the digit test and fails, as '.' is below '0'.
  if (text.empty() || text.size() > 20) return std::nullopt;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // Refuses ".5" and "5.", which the loop lets through.
  if (text.front() == '.' || text.back() == '.') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed; "1000000" passes, "1000001" fails.
  if (ec != std::errc() || end != text.data() + text.size() || value > kMaxPoints) {
    return std::nullopt;
  }
  return value;
}

std::string PointsText(double points) {
  char buf[64];
  // Plain decimals, as the parser takes them (never "1e-05").
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, points, std::chars_format::fixed);
  // Fixed format without a precision writes the shortest text that reads back: 12.5 gives "12.5",
  // 0 gives "0".
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// "12.34", "12,34", "12.5", "12": hundredths; at most 2 decimals, no sign.
enum class DecimalError { kNone, kNotNumber, kTooManyDecimals, kTooLarge };
// Splits at the first dot or comma: "12.34" gives 1234, "12,5" gives 1250, "12" gives 1200. A
// second separator or a sign fails the digit test; out is written only on success.
DecimalError ParseHundredths(const std::string& text, std::int64_t& out) {
  std::size_t sep = text.find_first_of(".,");
  const std::string whole = text.substr(0, sep);
  const std::string frac = sep == std::string::npos ? "" : text.substr(sep + 1);
  if (whole.empty() || (sep != std::string::npos && frac.empty())) return DecimalError::kNotNumber;
  for (const std::string* part : {&whole, &frac}) {
    for (char c : *part) {
      if (c < '0' || c > '9') return DecimalError::kNotNumber;
    }
  }
  if (frac.size() > 2) return DecimalError::kTooManyDecimals;
  const auto digits = whole.find_first_not_of('0');
  // Leading zeros are not counted; at most 12 significant digits keep value times 100 below 10^14,
  // inside int64.
  if (digits != std::string::npos && whole.size() - digits > 12) return DecimalError::kTooLarge;
  std::int64_t value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  value *= 100;
  if (!frac.empty()) value += (frac[0] - '0') * 10;
  if (frac.size() == 2) value += frac[1] - '0';
  out = value;
  return DecimalError::kNone;
}

// Always two decimals: 1234 gives "12.34", 5 gives "0.05", -150 gives "-1.50". Unsigned negation
// keeps the most negative int64 from overflowing.
std::string HundredthsText(std::int64_t h) {
  const bool negative = h < 0;
  const std::uint64_t v =
      negative ? 0 - static_cast<std::uint64_t>(h) : static_cast<std::uint64_t>(h);
  std::string frac = std::to_string(v % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(v / 100) + "." + frac;
}

// These texts are both what ApplyKey matches and what RuleProfileText writes.
const char* ScoringKey(RoundScoring s) {
  switch (s) {
    case RoundScoring::PercentOfBest:
      return "percent-of-best";
    case RoundScoring::RankPoints:
      return "rank-points";
    case RoundScoring::BestTime:
      return "best-time";
    case RoundScoring::SumOfTimes:
      return "sum-of-times";
  }
  return "percent-of-best";
}

const char* TiesKey(TieRule t) {
  switch (t) {
    case TieRule::Shared:
      return "shared";
    case TieRule::BestRound:
      return "best-round";
    case TieRule::LastRound:
      return "last-round";
  }
  return "shared";
}

std::string NoResultText(const NoResultScore& s, bool isVoid) {
  // Rerun is tested first because parsing "rerun" leaves last at its default true; testing last
  // first would write such a run back as "last".
  if (isVoid && s.rerun) return "rerun";
  if (s.last) return "last";
  return PointsText(s.points);
}

// Parses one line's value for its key into `p`; the message without the line number.
std::string ApplyKey(const std::string& key, const std::string& value, RuleProfile& p) {
  const std::string v = Lower(value);
  auto noResult = [&](NoResultScore& s, bool isVoid, const char* name) -> std::string {
    // Resetting first means "last" leaves points at 0, and "rerun" for Default, DNS or DNF reaches
    // ParsePoints and fails.
    s = NoResultScore{};
    if (isVoid && v == "rerun") {
      s.rerun = true;
      return {};
    }
    if (v == "last") return {};
    if (const auto points = ParsePoints(v)) {
      s.last = false;
      s.points = *points;
      return {};
    }
    return std::string(name) + (isVoid ? " must be rerun, last or points (such as 0)"
                                       : " must be last or points (such as 0)");
  };
  if (key == "name") {
    if (value.empty()) return "Name must not be empty";
    p.name = value;
  } else if (key == "source") {
    p.source = value;
  } else if (key == "edition") {
    p.edition = value;
  } else if (key == "scoring") {
    bool found = false;
    for (RoundScoring s : {RoundScoring::PercentOfBest, RoundScoring::RankPoints,
                           RoundScoring::BestTime, RoundScoring::SumOfTimes}) {
      if (v == ScoringKey(s)) {
        p.scoring = s;
        found = true;
      }
    }
    if (!found) {
      return "Scoring must be one of percent-of-best, rank-points, best-time, sum-of-times";
    }
  } else if (key == "decimals") {
    if (v.size() != 1 || v[0] < '0' || v[0] - '0' > kMaxDecimals) {
      return "Decimals must be a whole number from 0 to " + std::to_string(kMaxDecimals);
    }
    p.decimals = v[0] - '0';
  } else if (key == "penalty") {
    if (v == "add-time") {
      p.penalty = PenaltyRule::AddTime;
    } else if (v == "default") {
      p.penalty = PenaltyRule::DefaultResult;
    } else {
      return "Penalty must be add-time or default";
    }
  } else if (key == "default") {
    return noResult(p.defaultResult, false, "Default");
  } else if (key == "dns") {
    return noResult(p.dns, false, "DNS");
  } else if (key == "dnf") {
    return noResult(p.dnf, false, "DNF");
  } else if (key == "void") {
    return noResult(p.voidRun, true, "Void");
  } else if (key == "ties") {
    bool found = false;
    for (TieRule t : {TieRule::Shared, TieRule::BestRound, TieRule::LastRound}) {
      if (v == TiesKey(t)) {
        p.ties = t;
        found = true;
      }
    }
    if (!found) return "Ties must be shared, best-round or last-round";
  } else if (key == "counting") {
    if (v == "all") {
      // 0 is the stored form of "all"; RuleProfileText writes any count not above 0 back as "all".
      p.countingRounds = 0;
    } else {
      int n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // end catches "3x"; the sign test and the range 1 to 1000 refuse "+3", "-3" and "0".
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 1000 ||
          v[0] == '+' || v[0] == '-') {
        return "Counting must be all or a number of rounds (such as 3)";
      }
      p.countingRounds = n;
    }
  } else if (key == "minimum" || key == "maximum") {
    std::int64_t h = 0;
    const char* name = key == "minimum" ? "Minimum" : "Maximum";
    const DecimalError e = ParseHundredths(v, h);
    if (e == DecimalError::kTooManyDecimals) {
      return std::string(name) + " takes at most 2 decimals";
    }
    // kTooLarge and kNotNumber share the range message, whose top is printed as "100000.00".
    if (e != DecimalError::kNone || h > kMaxBound) {
      return std::string(name) + " must be a number from 0 to " + HundredthsText(kMaxBound) +
             " (such as 12.5)";
    }
    (key == "minimum" ? p.minimum : p.maximum) = h;
  } else {
    // The key is cut to 40 characters so a long line does not flood the message.
    return "unknown key " + key.substr(0, 40) +
           " (Name, Source, Edition, Scoring, Decimals, Penalty, Default, DNS, DNF, Void, Ties, "
           "Counting, Minimum, Maximum)";
  }
  return {};
}

std::string LineError(int line, const std::string& message) {
  return "Line " + std::to_string(line) + ": " + message;
}

}  // namespace

const char* DisciplineName(Discipline d) {
  switch (d) {
    case Discipline::Speed:
      return "Speed";
    case Discipline::Distance:
      return "Distance";
    case Discipline::ZoneAccuracy:
      return "Zone accuracy";
  }
  return "Speed";
}

ProfileParse ParseRuleProfile(const std::string& text) {
  if (text.size() > kProfileLimit) return {std::nullopt, "The profile is larger than 64 KiB"};
  // Starting from RuleProfile's defaults makes every key but Name optional; the name is cleared so
  // a missing Name is caught at the end.
  RuleProfile p;
  p.name.clear();
  std::set<std::string> seen;
  int maximumLine = 0;
  int minimumLine = 0;
  int lineNo = 0;
  std::size_t pos = 0;
  // The counter rises for every physical line, blank and comment lines included, so messages point
  // at the file's own line; a final line break adds no line.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    // Comments count only at the start of a trimmed line, so "Name = A # B" keeps "A # B".
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.find('\0') != std::string::npos) {
      return {std::nullopt, LineError(lineNo, "the line holds a NUL byte")};
    }
    // The header is matched without case and may appear anywhere, more than once; lines before it
    // are read as well.
    if (line[0] == '[') {
      if (Lower(line) != "[profile]") {
        return {std::nullopt, LineError(lineNo, "the only section is [Profile]")};
      }
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      return {std::nullopt, LineError(lineNo,
                                      "a line is Key = Value, a [Profile] header or a "
                                      "comment starting with # or ;")};
    }
    // "  SCORING = Rank-Points" gives key "scoring"; a value may itself hold '=', as the split is
    // at the first one.
    const std::string key = Lower(Trim(std::string_view(line).substr(0, eq)));
    const std::string value = Trim(std::string_view(line).substr(eq + 1));
    const std::string message = ApplyKey(key, value, p);
    if (!message.empty()) return {std::nullopt, LineError(lineNo, message)};
    // Checked after ApplyKey, so a bad value on a repeated key reports the value; p may hold the
    // second value, but it is dropped with the error.
    if (!seen.insert(key).second) {
      return {std::nullopt,
              LineError(lineNo, Trim(std::string_view(line).substr(0, eq)) + " is given twice")};
    }
    if (key == "minimum") minimumLine = lineNo;
    if (key == "maximum") maximumLine = lineNo;
  }
  if (p.name.empty()) return {std::nullopt, "The profile has no Name"};
  // Maximum 0 stands for the discipline's bound: Minimum 5 with Maximum 3 fails at the later of
  // the two lines, Minimum 5 alone passes.
  if (p.maximum != 0 && p.minimum > p.maximum) {
    return {std::nullopt,
            LineError(std::max(minimumLine, maximumLine), "Minimum must not be above Maximum")};
  }
  return {p, {}};
}

ProfileParse ReadRuleProfile(const std::string& path) {
  // No link is followed and nothing but a regular file is read; O_NONBLOCK keeps a FIFO from
  // hanging the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
    if (err == ELOOP) return {std::nullopt, path + ": a link is not read as a profile"};
    return {std::nullopt, path + ": " + std::strerror(err)};
  }
  std::string text;
  std::string error;
  struct stat st {};
  // fstat on the open descriptor checks the very file that is then read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kProfileLimit) {
    error = "larger than 64 KiB";
  } else {
    char chunk[16384];
    // Reads to end of file, an error, or past the limit, taking at most one chunk more; EINTR
    // retries. The loop still caps the read, as the file may grow after fstat.
    while (text.size() <= kProfileLimit) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = std::strerror(errno);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    if (error.empty() && text.size() > kProfileLimit) error = "larger than 64 KiB";
  }
  close(fd);
  if (!error.empty()) return {std::nullopt, path + ": " + error};
  ProfileParse parse = ParseRuleProfile(text);
  if (!parse.profile) parse.error = path + ": " + parse.error;
  return parse;
}

std::string RuleProfileText(const RuleProfile& p) {
  // Texts are kept to one line, so that whatever a caller put in reads back.
  auto oneLine = [](std::string s) {
    for (char& c : s) {
      if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    }
    return Trim(s);
  };
  std::string out = "[Profile]\n";
  out += "Name = " + oneLine(p.name) + "\n";
  out += "Source = " + oneLine(p.source) + "\n";
  out += "Edition = " + oneLine(p.edition) + "\n";
  out += std::string("Scoring = ") + ScoringKey(p.scoring) + "\n";
  out += "Decimals = " + std::to_string(std::clamp(p.decimals, 0, kMaxDecimals)) + "\n";
  out += std::string("Penalty = ") + (p.penalty == PenaltyRule::AddTime ? "add-time" : "default") +
         "\n";
  out += "Default = " + NoResultText(p.defaultResult, false) + "\n";
  out += "DNS = " + NoResultText(p.dns, false) + "\n";
  out += "DNF = " + NoResultText(p.dnf, false) + "\n";
  out += "Void = " + NoResultText(p.voidRun, true) + "\n";
  out += std::string("Ties = ") + TiesKey(p.ties) + "\n";
  out += "Counting = " + (p.countingRounds > 0 ? std::to_string(p.countingRounds) : "all") + "\n";
  // Written only when set, as 0 is their default; "12.50" is a form ParseHundredths takes.
  if (p.minimum != 0) out += "Minimum = " + HundredthsText(p.minimum) + "\n";
  if (p.maximum != 0) out += "Maximum = " + HundredthsText(p.maximum) + "\n";
  return out;
}

// Name "P", no source, edition "2024" gives "P (2024)"; with neither set only the name.
std::string ProfileLine(const RuleProfile& p) {
  std::string cite = p.source;
  if (!p.edition.empty()) cite += (cite.empty() ? "" : ", ") + p.edition;
  return cite.empty() ? p.name : p.name + " (" + cite + ")";
}

// ShippedProfiles() is generated from data/profiles at build time.

RuleProfile DefaultProfile(Discipline d) {
  (void)d;  // every discipline starts scored by the percentage of the best
  // The first shipped percent-of-best profile that parses is used.
  for (const ShippedProfile& s : ShippedProfiles()) {
    if (s.key != "percent-of-best") continue;
    if (ProfileParse parse = ParseRuleProfile(s.text); parse.profile) return *parse.profile;
  }
  // Only when no shipped profile fits; unlike RuleProfile's add-time default, a penalised run
  // becomes a default result.
  RuleProfile p;
  p.name = "Percentage of the best";
  p.penalty = PenaltyRule::DefaultResult;
  return p;
}

// A distance "12,34" with no profile bounds gives 1234; "400" gives 40000, above 30000, so "A
// distance must be from 0.00 m to 300.00 m".
JudgedValue ParseJudgedValue(Discipline d, const RuleProfile& p, const std::string& text) {
  if (!IsJudged(d)) return {std::nullopt, "Speed is timed by the gates, not typed in"};
  const bool distance = d == Discipline::Distance;
  const std::string what = distance ? "A distance" : "A score";
  const std::string example = distance ? " (such as 12.34)" : " (such as 87.5)";
  const std::string value = Trim(text);
  if (value.empty()) return {std::nullopt, what + " is needed" + example};
  const std::int64_t low = p.minimum;
  const std::int64_t high = p.maximum != 0 ? p.maximum : JudgedMaximum(d);
  const std::string range =
      what + " must be from " + JudgedText(d, low) + " to " + JudgedText(d, high);
  std::int64_t h = 0;
  switch (ParseHundredths(value, h)) {
    case DecimalError::kNone:
      break;
    case DecimalError::kTooManyDecimals:
      return {std::nullopt, what + " takes at most 2 decimals" + example};
    case DecimalError::kTooLarge:
      return {std::nullopt, range};
    case DecimalError::kNotNumber:
      // A minus sign is reported as out of range rather than as no number.
      if (value[0] == '-') return {std::nullopt, range};
      return {std::nullopt, what + " is a number" + example};
  }
  if (h < low || h > high) return {std::nullopt, range};
  return {h, {}};
}

// In hundredths: 30000 is 300 m, 10000 is 100 points.
std::int64_t JudgedMaximum(Discipline d) {
  return d == Discipline::Distance ? 30000 : 10000;
}

std::string JudgedText(Discipline d, std::int64_t hundredths) {
  return HundredthsText(hundredths) + (d == Discipline::Distance ? " m" : "");
}

}  // namespace zelvora
