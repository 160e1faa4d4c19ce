// The event file: one SQLite file that holds a competition's competitors, rounds, start orders,
// runs as they were timed and the corrections made to them. It is the truth of the competition;
// every change is one transaction that is on disk before the call returns.
//
// An event file is outside input: a file that is damaged, foreign, from a newer version,
// read-only, locked, a link or no regular file is refused with a message a timekeeper
// understands, and never written to. While an EventFile is open it holds a lock beside the file
// (<event>.lock) that names its holder, so a second program is refused with that name.
//
// One thread at a time: the program uses it from the GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "competitor_row.h"
#include "rule_profile.h"  // Discipline
#include "start_order.h"   // EventStatus, shared with the start order's rules

namespace zelvora {

// Text for a person: what happened to which file, and what was (not) done.
class EventError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// Who has an event file open.
struct EventHolder {
  std::string program;
  long pid = 0;
  std::string host;
};

struct EventCompetitor {
  std::int64_t id = 0;
  CompetitorRow row;
};

struct EventRound {
  std::int64_t id = 0;
  int number = 0;
  std::string name;
  Discipline discipline = Discipline::Speed;
};

// A run as it was timed. Never changed once stored, except `remark` (the timekeeper's note).
struct EventRun {
  std::int64_t id = 0;
  std::string sessionKey;         // the program session that timed it
  std::int32_t number = 0;        // TMeasurement::GetNumber() in that session
  std::int64_t roundId = 0;       // 0: none
  std::int64_t competitorId = 0;  // 0: none
  std::int32_t timeMs = 0, penaltyMs = 0, distance = 0;
  bool missed = false, timedOut = false;
  std::string name, remark;
  double stamp = 0;  // TDateTime
};

enum class CorrectionKind : int {
  Competitor = 1,
  Penalty = 2,
  Void = 3,
  Reinstate = 4,
  Status = 5
};

struct EventCorrection {
  std::int64_t id = 0;
  CorrectionKind kind{};
  std::int64_t runId = 0;         // 0 for Status
  std::int64_t competitorId = 0;  // Competitor: the new one; Status: whose status
  std::int64_t roundId = 0;       // Status: in which round
  std::int64_t value = 0;         // Penalty: delta ms (+/-); Status: EventStatus
  std::string reason;
  std::string at;  // UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", set by the store when empty
};

// A judge's entry for a competitor in a distance or zone-accuracy round. Entries are never
// changed: the latest one for the pair counts, the earlier ones are its audit trail.
// Kinds are kept in event files by number.
enum class JudgedKind : int { Result = 0, Default = 1, Cleared = 2 };
struct JudgedEntry {
  std::int64_t id = 0;
  std::int64_t competitorId = 0;
  std::int64_t roundId = 0;
  JudgedKind kind = JudgedKind::Result;
  std::int64_t hundredths = 0;  // Result: cm, or 1/100 point
  std::string reason;
  std::string at;  // UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", set by the store when empty
};

// The longest texts an event keeps, in bytes; longer ones are refused, never cut.
struct EventLimits {
  static constexpr std::size_t kTitle = 200;
  static constexpr std::size_t kBib = 20;
  static constexpr std::size_t kName = 200;
  static constexpr std::size_t kGroup = 100;
  static constexpr std::size_t kClub = 200;
  static constexpr std::size_t kRoundName = 100;
  static constexpr std::size_t kSessionKey = 100;
  static constexpr std::size_t kRemark = 1000;
  static constexpr std::size_t kReason = 1000;
  static constexpr std::size_t kAt = 24;
  static constexpr std::size_t kProfile = 64 * 1024;  // a rule profile's text
};

class EventFile {
 public:
  // The file format this version reads and writes (SQLite's user_version).
  // 2: rounds have a discipline, the judge's entries and the rule profiles are kept; a format 1
  // file is brought up to 2 when it is opened.
  static constexpr int kFormat = 2;
  // SQLite's application_id of an event file: "ZEV1".
  static constexpr std::int32_t kApplicationId = 0x5A455631;

  // Both throw EventError with a clear message; a refused file is never written to. Create
  // refuses an existing path (a link included). Both take the holder lock: a second opener gets
  // "... is open in <program> (process <pid> on <host>)".
  static std::unique_ptr<EventFile> Create(const std::string& path, const std::string& title,
                                           const EventHolder& me);
  // An older format is brought up to kFormat in one transaction (`hook`: SetStepHook from the
  // start, for the crash tests).
  static std::unique_ptr<EventFile> Open(const std::string& path, const EventHolder& me,
                                         std::function<void(std::string_view step)> hook = {});
  ~EventFile();
  EventFile(const EventFile&) = delete;
  EventFile& operator=(const EventFile&) = delete;

  std::string Path() const;
  std::string Title() const;

  // Every write below is one transaction, durable on return; it throws EventError (a full disk
  // says so) and what was committed before stays.
  std::int64_t AddCompetitor(const CompetitorRow& row);
  std::vector<std::int64_t> AddCompetitors(
      const std::vector<CompetitorRow>& rows);  // one transaction
  void UpdateCompetitor(const EventCompetitor& c);
  std::vector<EventCompetitor> Competitors() const;  // by id
  // number = count + 1
  std::int64_t AddRound(const std::string& name, Discipline d = Discipline::Speed);
  std::vector<EventRound> Rounds() const;  // by number
  void SetStartOrder(std::int64_t roundId, const std::vector<std::int64_t>& competitorIds);
  std::vector<std::int64_t> StartOrder(std::int64_t roundId) const;
  void SetCurrentRound(std::int64_t roundId);  // 0: none
  std::int64_t CurrentRound() const;           // 0: none
  // Idempotent on (sessionKey, number): a run already there returns its id and writes nothing, so
  // a run replayed from the journal after a crash is never doubled.
  std::int64_t AddRun(const EventRun& run);
  std::optional<EventRun> FindRun(const std::string& sessionKey, std::int32_t number) const;
  std::vector<EventRun> Runs() const;  // in the order stored
  void SetRemark(std::int64_t runId, const std::string& remark);
  std::int64_t AddCorrection(const EventCorrection& c);  // returns its id
  std::vector<EventCorrection> Corrections() const;      // in the order stored
  // A judge's entry: the competitor and a judged round must be in the event; a Result's value
  // is 0 to kMaxJudged (the profile's bounds are the desk's to check). Returns its id.
  static constexpr std::int64_t kMaxJudged = 100'000'000;
  std::int64_t AddJudged(const JudgedEntry& e);
  std::vector<JudgedEntry> Judged() const;  // every entry, in the order stored
  // The rule profile's text of a discipline, as the timekeeper chose it ("" for none chosen).
  void SetProfileText(Discipline d, const std::string& text);
  std::string ProfileText(Discipline d) const;

  // For the crash tests: called at each step of a write ("begin", "insert", "commit",
  // "committed").
  void SetStepHook(std::function<void(std::string_view step)> hook);

 private:
  struct Impl;
  explicit EventFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora
