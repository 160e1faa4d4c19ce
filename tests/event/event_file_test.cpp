// The event file: what is written comes back after reopening, exactly as written.
#include "event_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "format1_event.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

// The holder passed to every Create and Open in these tests.
const EventHolder kMe{"zelvora", 4242, "timing-pc"};

// The runs built here carry a fractional stamp (46000.5 + number), so a non-integer value must
// survive the round trip. id, missed, timedOut and remark keep their defaults.
EventRun MakeRun(const std::string& key, std::int32_t number, std::int64_t round,
                 std::int64_t competitor, std::int32_t timeMs, const std::string& name) {
  EventRun r;
  r.sessionKey = key;
  r.number = number;
  r.roundId = round;
  r.competitorId = competitor;
  r.timeMs = timeMs;
  r.penaltyMs = 0;
  r.distance = 70;
  r.name = name;
  r.stamp = 46000.5 + number;
  return r;
}

// Compares every field, including the id the event assigned. stamp uses EXPECT_DOUBLE_EQ, which
// allows a few units in the last place rather than exact equality.
void ExpectSameRun(const EventRun& a, const EventRun& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.sessionKey, b.sessionKey);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.roundId, b.roundId);
  EXPECT_EQ(a.competitorId, b.competitorId);
  EXPECT_EQ(a.timeMs, b.timeMs);
  EXPECT_EQ(a.penaltyMs, b.penaltyMs);
  EXPECT_EQ(a.distance, b.distance);
  EXPECT_EQ(a.missed, b.missed);
  EXPECT_EQ(a.timedOut, b.timedOut);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.remark, b.remark);
  EXPECT_DOUBLE_EQ(a.stamp, b.stamp);
}

// A day in short: competitors, two rounds with start orders, runs, remarks and every kind of
// correction; everything reads back the same after the file is closed and opened again, and the
// runs as timed are untouched by the corrections made to them.
TEST(EventFileTest, CreateRecordCorrectAndReopen) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  std::vector<EventCompetitor> competitors;
  std::vector<EventRun> runs;
  std::vector<EventCorrection> corrections;
  // Kept outside the block so the Final round's id can be checked after reopening.
  std::int64_t final = 0;
  {
    auto event = EventFile::Create(path, "Spring Swoop 2026", kMe);
    EXPECT_EQ(event->Path(), path);
    // Rows with non-ASCII letters, embedded quotes and empty fields check that text comes back
    // unchanged.
    const std::vector<CompetitorRow> rows = {{"12", "Anna Berg", "Women", "Club Nord"},
                                             {"7A", "Émile Noël", "Open", ""},
                                             {"3", "Bo \"Quick\" Li", "", "SWE"}};
    // The ids come back in row order; the test relies on ids[i] belonging to rows[i].
    const auto ids = event->AddCompetitors(rows);
    ASSERT_EQ(ids.size(), 3u);
    const std::int64_t late = event->AddCompetitor({"99", "Late Entry", "Open", "X"});
    event->UpdateCompetitor({late, {"98", "Late Entry", "Women", "X"}});
    const std::int64_t qualifying = event->AddRound("Qualifying");
    final = event->AddRound("Final");
    event->SetStartOrder(qualifying, {ids[2], ids[0], ids[1]});
    event->SetStartOrder(final, {ids[0]});
    event->SetStartOrder(final, {ids[1], ids[0]});  // replaces the earlier order
    event->SetCurrentRound(final);

    EventRun first = MakeRun("s1", 1, qualifying, ids[2], 12345, "Bo \"Quick\" Li");
    // The assigned id is stored into the local copy, so ExpectSameRun can compare ids too.
    first.id = event->AddRun(first);
    EventRun second = MakeRun("s1", 2, qualifying, ids[0], 9876, "Anna Berg");
    second.missed = true;
    second.remark = "MISSED";
    second.id = event->AddRun(second);
    // Round 0 and competitor 0 are accepted as "none", unlike the non-existent id 777 refused in
    // the missing-rows test.
    EventRun third = MakeRun("s2", 1, 0, 0, 30000, "");
    third.timedOut = true;
    third.penaltyMs = 2000;
    third.id = event->AddRun(third);
    // The remark is set after the run is added, so the local copy is updated to match what the
    // event now holds.
    event->SetRemark(third.id, "\"TIMEOUT\" gate wet");
    third.remark = "\"TIMEOUT\" gate wet";
    runs = {first, second, third};

    // Records the id the event assigns and keeps the expected corrections in write order.
    const auto add = [&](EventCorrection c) {
      c.id = event->AddCorrection(c);
      corrections.push_back(c);
    };
    // Field order is id, kind, run, competitor, round, value, reason, time; the event assigns the
    // id, so 0 is passed.
    add({0, CorrectionKind::Competitor, second.id, ids[1], 0, 0, "wrong name picked", ""});
    add({0, CorrectionKind::Penalty, first.id, 0, 0, -2000, "judge took it back",
         "2026-05-01T10:00:00.000Z"});
    add({0, CorrectionKind::Void, third.id, 0, 0, 0, "gate fault", ""});
    add({0, CorrectionKind::Reinstate, third.id, 0, 0, 0, "fault was elsewhere", ""});
    // A Status correction names no run, only a competitor and a round, and carries the status as
    // its value.
    add({0, CorrectionKind::Status, 0, ids[2], final, static_cast<int>(EventStatus::Dns),
         "did not show", ""});
    // Taken while the event is still open, so ids and rows can be compared after reopening.
    competitors = event->Competitors();
  }

  auto event = EventFile::Open(path, kMe);
  EXPECT_EQ(event->Title(), "Spring Swoop 2026");
  const auto readCompetitors = event->Competitors();
  ASSERT_EQ(readCompetitors.size(), 4u);
  for (std::size_t i = 0; i < readCompetitors.size(); ++i) {
    EXPECT_EQ(readCompetitors[i].id, competitors[i].id);
    EXPECT_EQ(readCompetitors[i].row, competitors[i].row);
  }
  EXPECT_EQ(readCompetitors[3].row, (CompetitorRow{"98", "Late Entry", "Women", "X"}));
  const auto rounds = event->Rounds();
  ASSERT_EQ(rounds.size(), 2u);
  // Rounds are numbered 1, 2 in the order they were added.
  EXPECT_EQ(rounds[0].number, 1);
  EXPECT_EQ(rounds[0].name, "Qualifying");
  EXPECT_EQ(rounds[1].number, 2);
  EXPECT_EQ(rounds[1].id, final);
  // The start order comes back in the order given, not sorted by id.
  EXPECT_EQ(event->StartOrder(rounds[0].id),
            (std::vector<std::int64_t>{competitors[2].id, competitors[0].id, competitors[1].id}));
  EXPECT_EQ(event->StartOrder(final),
            (std::vector<std::int64_t>{competitors[1].id, competitors[0].id}));
  EXPECT_EQ(event->CurrentRound(), final);

  const auto readRuns = event->Runs();
  ASSERT_EQ(readRuns.size(), runs.size());
  // Runs come back in the order added, with the times and penalties recorded, not those the
  // corrections imply.
  for (std::size_t i = 0; i < runs.size(); ++i) ExpectSameRun(readRuns[i], runs[i]);
  const auto found = event->FindRun("s2", 1);
  ASSERT_TRUE(found.has_value());
  ExpectSameRun(*found, runs[2]);
  // A (session, number) that was never recorded gives an empty optional, not an error.
  EXPECT_FALSE(event->FindRun("s2", 2).has_value());

  const auto readCorrections = event->Corrections();
  ASSERT_EQ(readCorrections.size(), corrections.size());
  for (std::size_t i = 0; i < corrections.size(); ++i) {
    const auto& got = readCorrections[i];
    const auto& want = corrections[i];
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.runId, want.runId);
    EXPECT_EQ(got.competitorId, want.competitorId);
    EXPECT_EQ(got.roundId, want.roundId);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(got.reason, want.reason);
    if (want.at.empty()) {
      EXPECT_EQ(got.at.size(), 24u) << got.at;
      EXPECT_EQ(got.at.back(), 'Z') << got.at;
    } else {
      EXPECT_EQ(got.at, want.at);
    }
  }
  // In WAL mode (bytes 18 and 19 of the header are 2), no shared-memory file beside it, and the
  // lock only while open.
  const std::string bytes = folder.Read("day.zevent");
  // The header bytes checked below lie within SQLite's 100-byte header, so the file must be longer
  // than that.
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes[18], 2);
  EXPECT_EQ(bytes[19], 2);
  EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
  EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
  event.reset();
  // After a clean close no companion file of any kind remains, unlike a killed holder, which
  // leaves its lock file behind.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"day.zevent"});
}

// A run replayed from the journal after a crash is the same (session, number): never doubled.
TEST(EventFileTest, AddRunIsIdempotentOnSessionAndNumber) {
  TempFolder folder;
  auto event = EventFile::Create(folder / "e.zevent", "E", kMe);
  const std::int64_t a = event->AddRun(MakeRun("s1", 1, 0, 0, 1000, "A"));
  // Same session and number with different data: the id of the first run comes back and the first
  // run's data is kept.
  const std::int64_t again = event->AddRun(MakeRun("s1", 1, 0, 0, 5555, "changed"));
  // The same number in another session is a different run.
  const std::int64_t other = event->AddRun(MakeRun("s2", 1, 0, 0, 2000, "B"));
  EXPECT_EQ(again, a);
  EXPECT_NE(other, a);
  const auto runs = event->Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].timeMs, 1000);
  EXPECT_EQ(runs[0].name, "A");
}

// A write that names what is not in the event saves nothing, and the event goes on.
TEST(EventFileTest, WritesNamingMissingRowsAreRefusedWhole) {
  TempFolder folder;
  auto event = EventFile::Create(folder / "e.zevent", "E", kMe);
  const std::int64_t anna = event->AddCompetitor({"1", "Anna", "", ""});
  const std::int64_t round = event->AddRound("R1");
  // The valid baseline that each refused write below must leave as it is.
  event->SetStartOrder(round, {anna});
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"run of a missing competitor", [&] { event->AddRun(MakeRun("s", 1, round, 777, 1, "x")); }},
      {"run of a missing round", [&] { event->AddRun(MakeRun("s", 2, 777, anna, 1, "x")); }},
      {"start order with a missing competitor",
       [&] {
         event->SetStartOrder(round, {anna, 777});
       }},
      {"start order naming one twice",
       [&] {
         // Naming one competitor twice is refused even though the competitor exists.
         event->SetStartOrder(round, {anna, anna});
       }},
      {"start order of a missing round", [&] { event->SetStartOrder(777, {anna}); }},
      {"current round missing", [&] { event->SetCurrentRound(777); }},
      {"remark of a missing run", [&] { event->SetRemark(777, "x"); }},
      {"update of a missing competitor",
       [&] {
         event->UpdateCompetitor({777, {"1", "x", "", ""}});
       }},
      {"correction of a missing run",
       [&] {
         event->AddCorrection({0, CorrectionKind::Void, 777, 0, 0, 0, "r", ""});
       }},
      {"correction without a run",
       [&] {
         // A Penalty must name a run; run 0 here means none.
         event->AddCorrection({0, CorrectionKind::Penalty, 0, 0, 0, 2000, "r", ""});
       }},
      {"status without a round",
       [&] {
         // A Status correction must name a round, though it needs no run.
         event->AddCorrection({0, CorrectionKind::Status, 0, anna, 0, 1, "r", ""});
       }},
      {"status out of range",
       [&] {
         // Status value 9 is refused.
         event->AddCorrection({0, CorrectionKind::Status, 0, anna, round, 9, "r", ""});
       }},
      {"unknown kind",
       [&] {
         // 42 is no enumerator of CorrectionKind; run 1 does not exist either.
         event->AddCorrection({0, static_cast<CorrectionKind>(42), 1, 0, 0, 0, "r", ""});
       }},
      {"malformed time",
       [&] {
         // A time that is not in the stored form is refused rather than filled in.
         event->AddCorrection({0, CorrectionKind::Void, 1, 0, 0, 0, "r", "yesterday"});
       }},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.write(), EventError) << c.what;
  }
  // After every refusal the state equals the baseline; in particular, the refused start orders did
  // not clear the earlier order {anna}.
  EXPECT_TRUE(event->Runs().empty());
  EXPECT_TRUE(event->Corrections().empty());
  EXPECT_EQ(event->StartOrder(round), std::vector<std::int64_t>{anna});
  EXPECT_EQ(event->CurrentRound(), 0);
  EXPECT_EQ(event->Competitors().size(), 1u);
  // And the event is still usable.
  EXPECT_GT(event->AddRun(MakeRun("s", 1, round, anna, 1, "Anna")), 0);
}

// The format in the header of a closed event file (SQLite's user_version).
int FormatOf(const TempFolder& folder, const std::string& name) {
  const std::string bytes = folder.Read(name);
  // Files shorter than 64 bytes have no complete field and give -1.
  if (bytes.size() < 64) return -1;
  int format = 0;
  // Big-endian: bytes 00 00 00 02 give 2. The cast to unsigned char stops bytes of 0x80 and above
  // from sign-extending.
  for (int i = 60; i < 64; ++i) format = (format << 8) | static_cast<unsigned char>(bytes[i]);
  return format;
}

// Format 2: rounds keep their discipline, the judge's entries their order, kinds and times,
// and each discipline its profile's text, byte for byte.
TEST(EventFileTest, DisciplinesJudgedEntriesAndProfilesReadBack) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  std::vector<JudgedEntry> entries;
  // Non-ASCII bytes, quotes and newlines, which must come back byte for byte.
  const std::string profile =
      "[Profile]\nName = Ours\n# \xc3\xa9"
      "dition \"2024\"\n";
  {
    auto event = EventFile::Create(path, "Day", kMe);
    const std::int64_t anna = event->AddCompetitor({"1", "Anna", "", ""});
    const std::int64_t bert = event->AddCompetitor({"2", "Bert", "", ""});
    // A new event has no rounds.
    EXPECT_EQ(event->Rounds().size(), 0u);
    event->AddRound("Speed 1");
    const std::int64_t distance = event->AddRound("Distance 1", Discipline::Distance);
    const std::int64_t zone = event->AddRound("Zone 1", Discipline::ZoneAccuracy);
    const auto add = [&](JudgedEntry e) {
      e.id = event->AddJudged(e);
      entries.push_back(e);
    };
    add({0, anna, distance, JudgedKind::Result, 6543, "first jump", ""});
    // A second result for the same competitor and round is kept as a separate entry, after the
    // first.
    add({0, anna, distance, JudgedKind::Result, 6612, "measured again",
         "2026-05-01T10:00:00.000Z"});
    add({0, bert, zone, JudgedKind::Default, 0, "landed out", ""});
    add({0, bert, zone, JudgedKind::Cleared, 0, "wrong competitor", ""});
    // kMaxJudged itself is accepted, and so is 0 on the next line; the out-of-bounds test refuses
    // one past it.
    add({0, bert, distance, JudgedKind::Result, EventFile::kMaxJudged, "far", ""});
    add({0, bert, distance, JudgedKind::Result, 0, "short", ""});
    event->SetProfileText(Discipline::Distance, profile);
    event->SetProfileText(Discipline::ZoneAccuracy, "first");
    event->SetProfileText(Discipline::ZoneAccuracy, "second");  // replaces the first
  }
  // The file is closed here, so the header read reflects the stored format.
  EXPECT_EQ(FormatOf(folder, "day.zevent"), 2);
  auto event = EventFile::Open(path, kMe);
  const auto rounds = event->Rounds();
  ASSERT_EQ(rounds.size(), 3u);
  EXPECT_EQ(rounds[0].discipline, Discipline::Speed);
  EXPECT_EQ(rounds[1].discipline, Discipline::Distance);
  EXPECT_EQ(rounds[2].discipline, Discipline::ZoneAccuracy);
  const auto read = event->Judged();
  ASSERT_EQ(read.size(), entries.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].id, entries[i].id);
    EXPECT_EQ(read[i].competitorId, entries[i].competitorId);
    EXPECT_EQ(read[i].roundId, entries[i].roundId);
    EXPECT_EQ(read[i].kind, entries[i].kind);
    EXPECT_EQ(read[i].hundredths, entries[i].hundredths);
    EXPECT_EQ(read[i].reason, entries[i].reason);
    if (entries[i].at.empty()) {
      EXPECT_EQ(read[i].at.size(), 24u) << read[i].at;
    } else {
      EXPECT_EQ(read[i].at, entries[i].at);
    }
  }
  // A discipline with no profile set reads back as an empty string.
  EXPECT_EQ(event->ProfileText(Discipline::Speed), "");
  EXPECT_EQ(event->ProfileText(Discipline::Distance), profile);
  EXPECT_EQ(event->ProfileText(Discipline::ZoneAccuracy), "second");
}

// A judge's entry or a profile that the event cannot keep as it is saves nothing.
TEST(EventFileTest, JudgedEntriesAndProfilesOutOfBoundsAreRefusedWhole) {
  TempFolder folder;
  auto event = EventFile::Create(folder / "e.zevent", "E", kMe);
  const std::int64_t anna = event->AddCompetitor({"1", "Anna", "", ""});
  const std::int64_t speed = event->AddRound("Speed");
  const std::int64_t distance = event->AddRound("Distance", Discipline::Distance);
  const std::string tooLong(EventLimits::kReason + 1, 'r');
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"missing competitor",
       [&] {
         event->AddJudged({0, 777, distance, JudgedKind::Result, 100, "r", ""});
       }},
      {"no competitor",
       [&] {
         event->AddJudged({0, 0, distance, JudgedKind::Result, 100, "r", ""});
       }},
      {"missing round",
       [&] {
         event->AddJudged({0, anna, 777, JudgedKind::Result, 100, "r", ""});
       }},
      {"a speed round",
       [&] {
         // Judged entries belong only to rounds of a judged discipline; a speed round refuses
         // them.
         event->AddJudged({0, anna, speed, JudgedKind::Result, 100, "r", ""});
       }},
      {"negative value",
       [&] {
         event->AddJudged({0, anna, distance, JudgedKind::Result, -1, "r", ""});
       }},
      {"value too large",
       [&] {
         event->AddJudged(
             {0, anna, distance, JudgedKind::Result, EventFile::kMaxJudged + 1, "r", ""});
       }},
      {"unknown kind",
       [&] {
         event->AddJudged({0, anna, distance, static_cast<JudgedKind>(7), 0, "r", ""});
       }},
      {"reason too long",
       [&] {
         event->AddJudged({0, anna, distance, JudgedKind::Result, 100, tooLong, ""});
       }},
      {"malformed time",
       [&] {
         event->AddJudged({0, anna, distance, JudgedKind::Result, 100, "r", "now"});
       }},
      {"unknown discipline", [&] { event->AddRound("X", static_cast<Discipline>(3)); }},
      {"profile too long",
       [&] {
         event->SetProfileText(Discipline::Speed, std::string(EventLimits::kProfile + 1, 'p'));
       }},
      {"profile with a zero byte",
       [&] { event->SetProfileText(Discipline::Speed, std::string("a\0b", 3)); }},
      {"profile of an unknown discipline",
       [&] { event->SetProfileText(static_cast<Discipline>(-1), "x"); }},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.write(), EventError) << c.what;
  }
  // Every refusal left nothing behind: no judged entries, no extra round, no Speed profile.
  EXPECT_TRUE(event->Judged().empty());
  EXPECT_EQ(event->Rounds().size(), 2u);
  EXPECT_EQ(event->ProfileText(Discipline::Speed), "");
  // The longest profile fits, and the event goes on.
  const std::string longest(EventLimits::kProfile, 'p');
  // A profile exactly kProfile bytes long is accepted whole.
  event->SetProfileText(Discipline::Speed, longest);
  EXPECT_EQ(event->ProfileText(Discipline::Speed), longest);
  EXPECT_GT(event->AddJudged({0, anna, distance, JudgedKind::Result, 100, "r", ""}), 0);
}

// A file of format 1 is brought up to format 2 when opened: everything it held reads back as
// before, its rounds are speed rounds, and the new tables take entries at once and after
// reopening.
TEST(EventFileTest, Format1FileIsUpgradedKeepingEverything) {
  TempFolder folder;
  const std::string path = folder / "old.zevent";
  // The helper writes a fixed format 1 file; the titles, rows and times asserted below are its
  // content.
  testing::MakeFormat1Event(path);
  ASSERT_EQ(FormatOf(folder, "old.zevent"), 1);
  std::int64_t judgedId = 0;
  {
    // Opening upgrades the file, so the checks below read format 1 data through format 2 code.
    auto event = EventFile::Open(path, kMe);
    EXPECT_EQ(event->Title(), "Old Cup");
    ASSERT_EQ(event->Competitors().size(), 2u);
    EXPECT_EQ(event->Competitors()[1].row, (CompetitorRow{"2", "Bert", "Open", "C"}));
    const auto rounds = event->Rounds();
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_EQ(rounds[1].name, "Round 2");
    EXPECT_EQ(rounds[0].discipline, Discipline::Speed);
    EXPECT_EQ(rounds[1].discipline, Discipline::Speed);
    EXPECT_EQ(event->CurrentRound(), 2);
    EXPECT_EQ(event->StartOrder(2), (std::vector<std::int64_t>{2, 1}));
    const auto runs = event->Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].penaltyMs, 2000);
    EXPECT_EQ(runs[1].remark, "windy");
    EXPECT_DOUBLE_EQ(runs[1].stamp, 46000.6);
    const auto corrections = event->Corrections();
    ASSERT_EQ(corrections.size(), 2u);
    EXPECT_EQ(corrections[0].value, -2000);
    EXPECT_EQ(corrections[1].kind, CorrectionKind::Status);
    EXPECT_EQ(corrections[1].at, "2026-04-01T09:01:00.000Z");
    // The judged table exists after the upgrade but starts empty.
    EXPECT_TRUE(event->Judged().empty());
    const std::int64_t distance = event->AddRound("Distance", Discipline::Distance);
    // Competitor 1 comes from the format 1 file.
    judgedId = event->AddJudged({0, 1, distance, JudgedKind::Result, 4567, "tape", ""});
    event->SetProfileText(Discipline::Distance, "[Profile]");
  }
  // The upgrade is on disk after the file is closed, not only in memory.
  EXPECT_EQ(FormatOf(folder, "old.zevent"), 2);
  auto event = EventFile::Open(path, kMe);
  EXPECT_EQ(event->Runs().size(), 2u);
  // at(2) is the Distance round added above, after the two upgraded speed rounds.
  EXPECT_EQ(event->Rounds().at(2).discipline, Discipline::Distance);
  ASSERT_EQ(event->Judged().size(), 1u);
  EXPECT_EQ(event->Judged()[0].id, judgedId);
  EXPECT_EQ(event->ProfileText(Discipline::Distance), "[Profile]");
}

// A file whose rows were changed behind the program's back: a round of no known discipline or
// a judge's entry of no known kind is told as damage, never read as something else.
TEST(EventFileTest, UnknownDisciplinesAndJudgedKindsInTheFileAreToldAsDamage) {
  // Each case edits a stored value to one that is out of range, bypassing the event's own checks.
  const struct {
    const char* what;
    const char* sql;
    std::function<void(EventFile&)> read;
  } cases[] = {
      {"discipline", "UPDATE rounds SET discipline = 7", [](EventFile& e) { e.Rounds(); }},
      {"kind", "UPDATE judged SET kind = 9", [](EventFile& e) { e.Judged(); }},
      {"value", "UPDATE judged SET hundredths = -5", [](EventFile& e) { e.Judged(); }},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder / "e.zevent";
    {
      // The block closes the event before the raw SQLite connection edits the file.
      auto event = EventFile::Create(path, "E", kMe);
      const std::int64_t anna = event->AddCompetitor({"1", "Anna", "", ""});
      const std::int64_t zone = event->AddRound("Zone", Discipline::ZoneAccuracy);
      event->AddJudged({0, anna, zone, JudgedKind::Result, 9000, "r", ""});
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
    // Closed even if the edit failed, since EXPECT does not return.
    sqlite3_close(db);
    // Open still succeeds; the bad value is reported only when the affected rows are read.
    auto event = EventFile::Open(path, kMe);
    try {
      c.read(*event);
      ADD_FAILURE() << c.what << " was read";
    } catch (const EventError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zelvora
