// One recorded run and the only place where its speeds and times are computed and written.
#pragma once

#include <cstdint>
#include <string>

#include "datetime.h"

namespace zelvora {

// Fixed-point text of a non-negative value: at most `precision` significant digits,
// exactly `decimals` decimals, halves away from zero, no thousands separator. The value is taken
// as its nearest extended-precision value (exact for every float and int).
std::string FormatFixed(long double value, int precision, int decimals, char decimalSeparator);

class TMeasurement {
 public:
  TMeasurement(std::int32_t number, std::int32_t timeMs, TDateTime stamp);

  std::int32_t GetNumber() const { return FNumber; }
  void SetDistance(std::int32_t meters) { FDistance = meters; }

  float Kmh() const;
  float Mph() const;
  float Seconds() const;
  std::string KmhStr(char decimalSeparator = '.') const;
  std::string MphStr(char decimalSeparator = '.') const;
  std::string SecStr(char decimalSeparator = '.') const;

  void SetMissed();
  void SetTimedOut();
  bool IsMissed() const { return FMissed; }
  bool IsTimedOut() const { return FTimedOut; }

  // Held at the 32-bit limits: no number of presses wraps a penalty around.
  void AddPenalty(std::int32_t ms);
  std::int32_t GetPenaltyMs() const { return FPenaltyMs; }
  // A penalty correction: `deltaMs` (+/-) added, never below zero nor past the 32-bit limit.
  void ChangePenalty(std::int32_t deltaMs);

  // Voided by a correction: the run stays in the list and the history, but leaves the board.
  void SetVoid(bool on) { FVoid = on; }
  bool IsVoid() const { return FVoid; }
  // Timed while test runs were on: shown and kept like any run, never ranked or in an event.
  void SetTest(bool on) { FTest = on; }
  bool IsTest() const { return FTest; }

  void SetName(std::string name) { FName = std::move(name); }
  const std::string& GetName() const { return FName; }
  void SetRemark(std::string remark) { FRemark = std::move(remark); }
  const std::string& GetRemark() const { return FRemark; }
  TDateTime GetStamp() const { return FStamp; }

  // The gate edges that made the run, on the monotonic clock (ns): the entry, and the exit (or
  // the moment the run was ended by the timeout or "MISSED"). 0: not known, as for a run
  // recovered from a journal or an event. Never journaled: only a clip is cut from them.
  void SetEdges(std::int64_t entryNs, std::int64_t exitNs) {
    FEntryNs = entryNs;
    FExitNs = exitNs;
  }
  std::int64_t EntryNs() const { return FEntryNs; }
  std::int64_t ExitNs() const { return FExitNs; }
  // The file name of the run's replay clip, beside the history files; "" while it has none.
  void SetClip(std::string fileName) { FClip = std::move(fileName); }
  const std::string& Clip() const { return FClip; }

  // Raw fields, for the journal only: the displays go through Kmh/Mph/Seconds.
  std::int32_t RawTimeMs() const { return FTimeMs; }
  std::int32_t RawDistance() const { return FDistance; }
  void RestoreRaw(std::int32_t timeMs, std::int32_t penaltyMs, bool missed, bool timedOut) {
    FTimeMs = timeMs;
    FPenaltyMs = penaltyMs;
    FMissed = missed;
    FTimedOut = timedOut;
  }

 private:
  std::int32_t FNumber;
  std::int32_t FTimeMs;
  std::int32_t FPenaltyMs = 0;
  std::int32_t FDistance = 0;
  bool FMissed = false;
  bool FTimedOut = false;
  bool FVoid = false;
  bool FTest = false;
  std::string FName;
  std::string FRemark;
  TDateTime FStamp;
  std::int64_t FEntryNs = 0;
  std::int64_t FExitNs = 0;
  std::string FClip;
};

// A run's number wherever a person reads it or another program takes it (sheets, exports, the
// live page, the broker's topics): runs count from 1. GetNumber() stays the run's place in the
// session from 0, as the course, the journal and the history reader keep it.
inline std::int64_t ShownNumber(const TMeasurement& m) {
  return std::int64_t{m.GetNumber()} + 1;
}

}  // namespace zelvora
