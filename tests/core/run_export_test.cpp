/*
 * Checks the run exporters against an outside reader. RunsCsv and RunsJson turn a list of runs
 * into CSV or JSON text. A Python script reads the written file back and reports each field, so
 * quoting and escaping are judged by a real parser and not only by string matching. The fixture
 * pins the local time zone for end times and builds five runs whose names and remarks hold
 * separators, quotes, line breaks, blanks at the ends, Windows-1252 bytes and control bytes.
 * Single-run JSON, the optional void, test and clip fields, and both time formats are also checked
 * directly.
 */
#include "run_export.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "list_texts.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

// The end times are local: pin the zone (a POSIX rule, so no zone data is needed).
class RunExport : public ::testing::Test {
 protected:
  // The old TZ, or the fact that there was none, is saved for TearDown. tzset makes the C library
  // take up the new rule before any time is formatted. Under it, the expectations below carry
  // +01:00 in month 12 and +02:00 in month 7.
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) oldTz_ = tz;
    hadTz_ = tz != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      // With no TZ at the start, the variable is removed again rather than left set.
      unsetenv("TZ");
    }
    tzset();
  }

  // A day with the texts a CSV must carry whole: separators of CSV and of the list, quotes,
  // line breaks, blanks at the ends, Windows-1252 bytes, control bytes.
  void MakeDay() {
    // Each run is numbered by its index in owned_ and stamped at second n of its day, so the
    // second run ends at 09:05:01. The lambda returns the new run so that a penalty, miss or
    // timeout can be chained onto the call.
    auto add = [&](std::int32_t timeMs, std::string name, std::string remark, int month) {
      const auto n = static_cast<std::int32_t>(owned_.size());
      owned_.push_back(
          std::make_unique<TMeasurement>(n, timeMs, EncodeDateTime(2026, month, 16, 9, 5, n)));
      owned_.back()->SetDistance(30);
      owned_.back()->SetName(std::move(name));
      owned_.back()->SetRemark(std::move(remark));
      runs_.push_back(owned_.back().get());
      return owned_.back().get();
    };
    add(1500, "Anna", "", 12);
    // The only run stamped in month 7 and the only one with a penalty; the exact-text checks below
    // use it.
    add(1234, "Smith, John", "said \"fast\"", 7)->AddPenalty(5000);
    add(2345, " Bj\xF6rn \x80 ", "line\r\nbreak", 12);
    add(1800, "=SUM(A1)", "\"MISSED\" ", 12)->SetMissed();
    add(7000, "Tab\tand\x01", "\\back\\slash", 12)->SetTimedOut();
  }

  std::string oldTz_;
  bool hadTz_ = false;
  // owned_ keeps the runs alive for the test, and runs_ holds pointers to them in the same order,
  // in the form the exporters take.
  std::vector<std::unique_ptr<TMeasurement>> owned_;
  std::vector<const TMeasurement*> runs_;
};

// Turns the reader's hex fields back into bytes two digits at a time; an odd last digit is
// ignored.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The rows as Python's own reader sees the file.
std::vector<std::vector<std::string>> ReadWithPython(const std::string& kind,
                                                     const std::string& path) {
  // The interpreter and script come from the two macros, and kind tells the script how to read the
  // file: csv, json or clip.
  const std::string command =
      std::string(ZELVORA_PYTHON3) + " " + ZELVORA_READ_EXPORT + " " + kind + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  char buf[65536];
  // For each field the script prints f followed by the field's bytes in hex, so any byte survives
  // the pipe, and it prints r after each row. Any other line fails the test, and pclose must
  // report that the script exited with status 0.
  while (fgets(buf, sizeof buf, pipe)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line == "r") {
      rows.push_back(std::move(row));
      row.clear();
    } else if (!line.empty() && line[0] == 'f') {
      row.push_back(FromHex(line.substr(1)));
    } else {
      ADD_FAILURE() << "unexpected output: " << line;
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return rows;
}

TEST_F(RunExport, EveryCsvFieldRoundTripsThroughACsvReader) {
  MakeDay();
  // The whole check runs once with default separators and once with an explicit set that includes
  // a comma, so quoting has to hold for both.
  for (const LocaleSeparators& seps : {LocaleSeparators{}, LocaleSeparators{',', '.', ':'}}) {
    TempFolder folder;
    const std::string csv = RunsCsv(runs_, seps);
    ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    folder.Write("runs.csv", csv);
    const auto rows = ReadWithPython("csv", folder / "runs.csv");
    // One header row of 14 names comes first, then one row per run.
    ASSERT_EQ(rows.size(), runs_.size() + 1);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"Number", "End time", "Time", "Name", "Km/h", "Mph", "sec.",
                                        "P", "Remark", "Distance (m)", "Time (ms)", "Penalty (ms)",
                                        "Missed", "Timed out"}));
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const TMeasurement& m = *runs_[i];
      // Numbered from 1, as people count runs.
      std::vector<std::string> expected = {std::to_string(i + 1), FormatIso8601(m.GetStamp())};
      for (const std::string& text : ListRowTexts(m, seps)) expected.push_back(text);
      // After the list's own texts come the raw distance, time and penalty as integers, then
      // missed and timed-out as 1 or 0.
      for (std::int32_t v : {m.RawDistance(), m.RawTimeMs(), m.GetPenaltyMs()}) {
        expected.push_back(std::to_string(v));
      }
      expected.emplace_back(m.IsMissed() ? "1" : "0");
      expected.emplace_back(m.IsTimedOut() ? "1" : "0");
      EXPECT_EQ(rows[i + 1], expected) << "run " << i;
    }
  }
}

TEST_F(RunExport, CsvRowsAreTheListsTexts) {
  MakeDay();
  const std::string csv = RunsCsv(runs_, {});
  // In the second run's row, 6.234 is the 1234 ms time plus the 5000 ms penalty, and 17.32 km/h
  // matches 30 m over 6.234 s. Quotes in the remark are doubled inside a quoted field, and CRLF
  // ends each row.
  EXPECT_NE(csv.find("\r\n2,2026-07-16T09:05:01+02:00,09:05:01,\"Smith, John\",17.32,10.77,"
                     "6.234,5,\"said \"\"fast\"\"\",30,1234,5000,0,0\r\n"),
            std::string::npos)
      << csv;
  // Windows-1252 bytes come out as the window shows them; blanks at the ends are quoted.
  EXPECT_NE(csv.find(",\" Bj\xC3\xB6rn \xE2\x82\xAC \","), std::string::npos);
}

TEST_F(RunExport, JsonCarriesTheListsTextsAndTheRawValues) {
  MakeDay();
  TempFolder folder;
  const LocaleSeparators seps{',', '.', ':'};
  folder.Write("runs.json", RunsJson(runs_, seps));
  const auto rows = ReadWithPython("json", folder / "runs.json");
  // The JSON has no header, so rows match runs one to one. The reader gives the fields in the
  // order RunJson writes them: number, end time and name, then the raw values and flags, the
  // remark, and the formatted speeds and seconds last.
  ASSERT_EQ(rows.size(), runs_.size());
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const TMeasurement& m = *runs_[i];
    const auto texts = ListRowTexts(m, seps);
    EXPECT_EQ(rows[i], (std::vector<std::string>{
                           std::to_string(i + 1), FormatIso8601(m.GetStamp()), texts[1],
                           std::to_string(m.RawTimeMs()), std::to_string(m.GetPenaltyMs()),
                           m.IsMissed() ? "true" : "false", m.IsTimedOut() ? "true" : "false",
                           texts[6], texts[2], texts[3], texts[4]}))
        << "run " << i;
  }
  // The raw values stay JSON numbers and the flags JSON booleans, while kmh, mph and seconds are
  // the list's texts as strings.
  EXPECT_EQ(RunJson(*runs_[1], {}),
            "{\"number\":2,\"endTime\":\"2026-07-16T09:05:01+02:00\",\"name\":\"Smith, "
            "John\",\"timeMs\":1234,\"penaltyMs\":5000,\"missed\":false,\"timedOut\":false,"
            "\"remark\":\"said \\\"fast\\\"\",\"kmh\":\"17.32\",\"mph\":\"10.77\",\"seconds\":"
            "\"6.234\"}");
  // An empty list still gives a valid, empty array.
  EXPECT_EQ(RunsJson({}, {}), "[]");
}

// A void or test run says so; other runs carry exactly the fields they always had.
TEST_F(RunExport, JsonMarksVoidAndTestRunsOnly) {
  MakeDay();
  // A copy of the second run, so the flags set on it leave the fixture's runs alone.
  TMeasurement m = *runs_[1];
  const std::string plain = RunJson(m, {});
  EXPECT_EQ(plain.find("void"), std::string::npos);
  m.SetVoid(true);
  // The flag is added as the last field, so the expected text is the plain object without its
  // closing brace, followed by the new field.
  EXPECT_EQ(RunJson(m, {}), plain.substr(0, plain.size() - 1) + ",\"void\":true}");
  m.SetVoid(false);
  m.SetTest(true);
  EXPECT_EQ(RunJson(m, {}), plain.substr(0, plain.size() - 1) + ",\"test\":true}");
}

// A run names its replay clip once it has one, the name whole to a JSON reader whatever it
// holds; a run without one carries exactly the fields it always had.
TEST_F(RunExport, JsonNamesARunsClipOnlyOnceItHasOne) {
  MakeDay();
  TMeasurement m = *runs_[1];
  const std::string plain = RunJson(m, {});
  EXPECT_EQ(plain.find("clip"), std::string::npos);
  m.SetClip("16_07_2026_09_04_00_2.mkv");
  EXPECT_EQ(RunJson(m, {}),
            plain.substr(0, plain.size() - 1) + ",\"clip\":\"16_07_2026_09_04_00_2.mkv\"}");

  // Each name must come back byte for byte through a JSON parser. The empty name must give no clip
  // field at all, which the reader reports as an empty row.
  const std::vector<std::string> names = {
      "quote\"back\\slash.mkv", "line\r\nbreak\t\x01\x1f\x7f.mkv",
      "</script><img src=x onerror=alert(1)>.mkv", "J\xc3\xbcrgen \xe2\x82\xac.mkv", ""};
  std::vector<std::unique_ptr<TMeasurement>> owned;
  std::vector<const TMeasurement*> runs;
  for (const std::string& name : names) {
    owned.push_back(std::make_unique<TMeasurement>(m));
    owned.back()->SetClip(name);
    runs.push_back(owned.back().get());
  }
  TempFolder folder;
  folder.Write("runs.json", RunsJson(runs, {}));
  const auto rows = ReadWithPython("clip", folder / "runs.json");
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(rows[i],
              names[i].empty() ? std::vector<std::string>{} : std::vector<std::string>{names[i]})
        << i;
  }
}

TEST_F(RunExport, EndTimesCarryTheOffsetOfTheirDay) {
  // The stamp's milliseconds do not appear, and the offset is the one in force on the stamp's own
  // day.
  EXPECT_EQ(FormatIso8601(EncodeDateTime(2026, 12, 16, 9, 5, 7, 999)), "2026-12-16T09:05:07+01:00");
  EXPECT_EQ(FormatIso8601(EncodeDateTime(2026, 7, 1, 23, 59, 59)), "2026-07-01T23:59:59+02:00");
  // A zone whose expected offset is -03:30 checks a negative offset with minutes in it.
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(FormatIso8601(EncodeDateTime(2006, 8, 31, 14, 5, 9)), "2006-08-31T14:05:09-03:30");
}

TEST(UtcMs, MillisecondsOfAnyMomentInBothForms) {
  using namespace std::chrono;
  struct Case {
    std::int64_t ms;
    const char* full;
    const char* compact;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z", "19700101T000000.000Z"},
      {1797465907999, "2026-12-17T00:05:07.999Z", "20261217T000507.999Z"},
      // Before 1970 the milliseconds still count up from the second before.
      {-1, "1969-12-31T23:59:59.999Z", "19691231T235959.999Z"},
  };
  for (const Case& c : cases) {
    // The compact form drops the dashes and colons but keeps the milliseconds and the Z.
    const system_clock::time_point t{duration_cast<system_clock::duration>(milliseconds(c.ms))};
    EXPECT_EQ(FormatUtcMs(t), c.full) << c.ms;
    EXPECT_EQ(FormatUtcMs(t, true), c.compact) << c.ms;
  }
}

}  // namespace
}  // namespace zelvora
