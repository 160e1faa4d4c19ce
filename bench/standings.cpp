// Recomputing the standings as the event desk does after every run: 200 competitors, 10 rounds
// of each of the three disciplines (2000 timed runs, 4000 judge's entries, some re-runs, void
// runs, penalties, DNS and DNF), in one class and in two; and the worst case of 30 timed rounds
// with 6000 runs. Prints the median and p99 of ComputeStandings and of StandingsJson.
//
//   standings [repeats]
#include "standings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using zelvora::Discipline;

struct Shape {
  const char* label;
  int classes;
  bool allTimed;  // every round a speed round, three runs each
};

zelvora::StandingsInput MakeEvent(const Shape& shape) {
  zelvora::StandingsInput in;
  constexpr int kCompetitors = 200;
  constexpr int kRoundsPerDiscipline = 10;
  for (int c = 1; c <= kCompetitors; ++c) {
    // With two classes, the even-numbered competitors go to Women and the odd ones to Open, 100 in
    // each.
    const std::string group = shape.classes > 1 && c % 2 == 0 ? "Women" : "Open";
    in.competitors.push_back({c, std::to_string(c) + " Competitor " + std::to_string(c), group});
  }
  int number = 0;
  for (Discipline d : zelvora::kDisciplines) {
    for (int r = 0; r < kRoundsPerDiscipline; ++r) {
      ++number;
      // Round ids are ten times the round's number, so they differ from the numbers. With allTimed
      // every round is a speed round, whatever discipline the loop is on.
      in.rounds.push_back({number * 10, number, "Round " + std::to_string(number),
                           shape.allTimed ? Discipline::Speed : d});
    }
  }
  unsigned seed = 12345;
  // A fixed-seed linear congruential generator, so each run of the bench builds the same event.
  // Each call returns 0 to 9999.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % 10000);
  };
  for (const zelvora::StandingsRound& round : in.rounds) {
    for (int c = 1; c <= kCompetitors; ++c) {
      if (round.discipline != Discipline::Speed) {
        // About one entry in 50 sets the flag, and each gets a value from 5000 to 8999.
        zelvora::JudgedResult j{c, round.id, next() % 50 == 0, 5000 + next() % 4000};
        in.judged.push_back(j);
        continue;
      }
      // Speed rounds give three runs each when allTimed. Otherwise about one competitor in ten
      // gets a second run.
      const int runs = shape.allTimed ? 3 : (next() % 10 == 0 ? 2 : 1);
      for (int k = 0; k < runs; ++k) {
        zelvora::StandingsRun run{c, round.id, 6000 + next() % 2000, 0, false, false, false};
        // Only a run before the last can be voided, so a competitor's final run in a round never
        // is.
        run.voided = k + 1 < runs && next() % 2 == 0;
        run.penaltyMs = next() % 20 == 0 ? 2000 : 0;
        run.missed = next() % 100 == 0;
        in.runs.push_back(run);
      }
      // About one competitor-round in 100 is marked DNS, on top of whatever runs it got above.
      if (next() % 100 == 0) in.statuses[{c, round.id}] = zelvora::EventStatus::Dns;
    }
  }
  // Only the Distance discipline gets an explicit profile.
  in.profiles[Discipline::Distance] = zelvora::DefaultProfile(Discipline::Distance);
  return in;
}

struct Figures {
  double median;
  double p99;
  double cpuMedian;  // this thread's processor time: what a busy machine does not inflate
};

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Measure times each repeat on the wall clock and on this thread's processor clock. The p99 index
// is size * 99 / 100, clamped to the last element: 200 repeats give index 198, and a single repeat
// gives index 0.
template <typename F>
Figures Measure(int repeats, F&& work) {
  std::vector<double> ms;
  std::vector<double> cpu;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuMs();
    work();
    cpu.push_back(CpuMs() - cpuStart);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
          cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const Shape shapes[] = {
      {"200 competitors x 10 rounds x 3 disciplines, one class", 1, false},
      {"200 competitors x 10 rounds x 3 disciplines, two classes", 2, false},
      {"200 competitors x 30 timed rounds, 3 runs each (6000 runs)", 1, true},
  };
  std::printf("%d repeats each; target: ComputeStandings under 5 ms\n", repeats);
  for (const Shape& shape : shapes) {
    const zelvora::StandingsInput in = MakeEvent(shape);
    zelvora::Standings s;
    // s is overwritten on every repeat. The last result is the one StandingsJson then serialises.
    const Figures compute = Measure(repeats, [&] { s = zelvora::ComputeStandings(in); });
    std::size_t bytes = 0;
    const Figures json = Measure(repeats, [&] { bytes = zelvora::StandingsJson(s).size(); });
    std::printf("%s (%zu runs, %zu judged, %zu tables)\n", shape.label, in.runs.size(),
                in.judged.size(), s.tables.size());
    std::printf("  ComputeStandings: median %6.2f ms  p99 %6.2f ms  (processor %5.2f ms)\n",
                compute.median, compute.p99, compute.cpuMedian);
    std::printf("  StandingsJson:    median %6.2f ms  p99 %6.2f ms  (processor %5.2f ms, %zu KB)\n",
                json.median, json.p99, json.cpuMedian, bytes >> 10);
  }
  return 0;
}
