// The cost of one run's commit to an event file: N runs (2000 unless given), each added with
// AddRun as the program does after a run, each durable on return (WAL, synchronous=FULL).
// Prints the median, p99 and the longest commit. The scratch folder is made under the folder
// given (default /tmp), so the figure can be taken on the disk the event would live on and on
// a tmpfs (/dev/shm) to tell the disk's fsync from the store's own cost.
// Then a run through the event desk as the program makes it (the session on fakes, the exit
// edge to the run in the event and the standings recomputed and told): 200 competitors in four
// classes, four speed rounds and six judged ones with every judge's result in, each competitor
// running once in each speed round; its median and p99 beside the standings' recompute alone.
//   event_commit [runs] [folder]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "event_desk.h"
#include "event_file.h"
#include "fake_roles.h"
#include "session.h"

using namespace zelvora;

namespace {

double Percentile(std::vector<double>& ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
}

// The disk's own price of durability: 4 KiB appended and fdatasync()ed, as often as the runs.
// A commit cannot be cheaper than this; the difference is the store's own cost.
std::vector<double> DiskSyncs(const std::string& folder, int count) {
  std::vector<double> ms;
  const std::string path = folder + "/sync-probe";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ms;
  const std::string block(4096, 'x');
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) ||
        fdatasync(fd) != 0) {
      break;
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  close(fd);
  unlink(path.c_str());
  return ms;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct DeskFigures {
  std::vector<double> runMs;      // exit edge to the run stored and the standings told
  std::vector<double> computeMs;  // ComputeStandings alone on the same input
  std::size_t runs = 0, judged = 0;
};

// The desk's part of a run, on a real event file in `folder`.
DeskFigures DeskRuns(const std::string& folder, const EventHolder& me) {
  using coretest::Ms;
  DeskFigures f;
  coretest::SessionRig rig;
  rig.workingFolder = folder;
  rig.journalDirectory = folder;
  rig.settings.autoSave = false;
  Session& session = rig.Make(false);
  session.StartUp();
  std::size_t told = 0;
  struct Counter : ResultSink {
    explicit Counter(std::size_t& n) : n_(n) {}
    void Publish(const TMeasurement&, const std::string&) override {}
    void StandingsChanged(const std::shared_ptr<const Standings>&) override { ++n_; }
    std::size_t& n_;
  } counter(told);
  session.AddResultSink(counter);
  {
    EventDesk desk(EventDeskParts{session, nullptr, "bench-desk", folder, me, {}});
    if (const std::string e = desk.Create(folder + "/desk.zevent", "Desk"); !e.empty()) {
      throw EventError(e);
    }
    ImportPreview preview;
    static const char* kClasses[] = {"Open", "Women", "Junior", "Masters"};
    for (int i = 1; i <= 200; ++i) {
      preview.rows.push_back(
          {std::to_string(i), "Runner " + std::to_string(i), kClasses[i % 4], ""});
    }
    desk.Import(preview);
    const Discipline kinds[] = {Discipline::Speed, Discipline::Distance, Discipline::ZoneAccuracy,
                                Discipline::Speed, Discipline::Distance, Discipline::ZoneAccuracy,
                                Discipline::Speed, Discipline::Distance, Discipline::ZoneAccuracy,
                                Discipline::Speed};
    for (const Discipline d : kinds) desk.AddRound(DisciplineName(d), d);
    for (const EventRound& r : desk.Rounds()) {
      if (!IsJudged(r.discipline)) continue;
      for (const EventCompetitor& c : desk.Competitors()) {
        const std::string value = std::to_string(c.id % 90 + 5) + "." + std::to_string(c.id % 100);
        if (desk.EnterJudged(c.id, r.id, value, false, "judge").empty()) ++f.judged;
      }
    }
    for (const EventRound& r : desk.Rounds()) {
      if (IsJudged(r.discipline)) continue;
      desk.SetCurrentRound(r.id);
      for (const EventCompetitor& c : desk.Competitors()) {
        desk.SelectCompetitor(c.id);
        session.GateEvent(geEntry, rig.clock.nowNs);
        const std::int64_t exit =
            rig.clock.nowNs + Ms(2000.0 + static_cast<double>(c.id * 7 % 900));
        const std::size_t before = told;
        const auto t0 = std::chrono::steady_clock::now();
        session.GateEvent(geExit, exit);
        f.runMs.push_back(MsSince(t0));
        if (told == before) throw EventError("a run told no standings");
        rig.Advance(3000);
        rig.log.clear();
      }
    }
    f.runs = desk.StandingsSource().runs.size();
    for (int i = 0; i < 200; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const Standings s = ComputeStandings(desk.StandingsSource());
      f.computeMs.push_back(MsSince(t0));
      if (s.tables.size() == 1) std::printf(" ");  // keeps the result used
    }
  }
  session.Close({});
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::string base = argc > 2 ? argv[2] : "/tmp";
  std::string pattern = base + "/zelvora-event-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(("event_commit: cannot make a folder under " + base).c_str());
    return 1;
  }
  const std::string folder = pattern;
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(runs));
  double openMs = 0;
  const EventHolder me{"event_commit", static_cast<long>(getpid()), "bench"};
  try {
    auto event = EventFile::Create(folder + "/bench.zevent", "Benchmark", me);
    const std::int64_t round = event->AddRound("Round 1");
    std::vector<CompetitorRow> rows;
    for (int i = 1; i <= 100; ++i)
      rows.push_back({std::to_string(i), "Runner " + std::to_string(i), "Open", "Club"});
    const auto ids = event->AddCompetitors(rows);
    for (int i = 1; i <= runs; ++i) {
      EventRun run;
      run.sessionKey = "bench-session";
      run.number = i;
      run.roundId = round;
      run.competitorId = ids[static_cast<std::size_t>(i) % ids.size()];
      run.timeMs = 9000 + i % 3000;
      run.distance = 70;
      run.name = rows[static_cast<std::size_t>(i) % rows.size()].name;
      run.remark = i % 10 == 0 ? "\"TIMEOUT\" " : "";
      run.stamp = 46000.0 + i / 86400.0;
      const auto t0 = std::chrono::steady_clock::now();
      event->AddRun(run);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // Opening it again, as at a restart: every check of a file from outside, every page read.
    event.reset();
    const auto t0 = std::chrono::steady_clock::now();
    event = EventFile::Open(folder + "/bench.zevent", me);
    openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  } catch (const EventError& e) {
    std::fprintf(stderr, "event_commit: %s\n", e.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  DeskFigures desk;
  try {
    desk = DeskRuns(folder, me);
  } catch (const EventError& e) {
    std::fprintf(stderr, "event_commit: the desk: %s\n", e.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::vector<double> syncs = DiskSyncs(folder, runs);
  std::filesystem::remove_all(folder);
  if (!syncs.empty()) {
    std::printf("event_commit: the disk alone, 4 KiB + fdatasync: median %.3f ms, p99 %.3f ms\n",
                Percentile(syncs, 0.5), Percentile(syncs, 0.99));
  }
  const double median = Percentile(ms, 0.5);
  const double p99 = Percentile(ms, 0.99);
  std::printf(
      "event_commit: %d runs in %s, one commit each: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
      runs, base.c_str(), median, p99, ms.back());
  std::printf("event_commit: opening the event of %d runs again: %.1f ms\n", runs, openMs);
  const double deskMedian = Percentile(desk.runMs, 0.5);
  const double deskP99 = Percentile(desk.runMs, 0.99);
  std::printf(
      "event_commit: a run through the desk with the standings (200 competitors, 10 rounds, %zu "
      "judge's results, %zu runs): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
      desk.judged, desk.runs, deskMedian, deskP99, desk.runMs.back());
  const double computeMedian = Percentile(desk.computeMs, 0.5);
  std::printf(
      "event_commit: the standings' recompute alone on the last of them: median %.3f ms, "
      "p99 %.3f ms\n",
      computeMedian, Percentile(desk.computeMs, 0.99));
  return 0;
}
