// Looking back at a long day: reading a history file of many runs back into runs, its CSV and
// JSON, and laying out and writing its results sheet. Prints the time of each step.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "history.h"
#include "history_reader.h"
#include "results_sheet.h"
#include "run_export.h"

using namespace zelvora;

namespace {

// Ms runs the callable once and returns how long that took in milliseconds on the steady clock;
// any result comes back only through what the callable captures by reference.
template <class F>
double Ms(F&& step) {
  const auto t0 = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Each size builds its own day from scratch, so the figures for 500, 10000 and 100000 runs do
  // not share data.
  for (int count : {500, 10000, 100000}) {
    std::vector<std::unique_ptr<TMeasurement>> runs;
    for (int i = 0; i < count; ++i) {
      // The second value cycles through 1000 to 2499 (for i = 1 it is 1000 + 7919 % 1500 = 2419),
      // and the clock time advances one second per run, so i = 3661 lands at 9:01:01.
      runs.push_back(std::make_unique<TMeasurement>(
          i, 1000 + (i * 7919) % 1500,
          EncodeDateTime(2026, 12, 16, 8 + i / 3600 % 12, i / 60 % 60, i % 60)));
      runs.back()->SetDistance(30);
      // Every name, and the remark on each tenth run, holds a comma, the same character handed to
      // ArchiveAll below as its separator.
      runs.back()->SetName("Competitor, " + std::to_string(i));
      if (i % 10 == 0) runs.back()->SetRemark("windy, gusty");
      if (i % 7 == 0) runs.back()->AddPenalty(5000);
    }
    const std::string bytes = HistoryText(ArchiveAll(runs, ",", {}));
    HistoryDay day;
    // Only the parse is timed; building the history text above is not.
    const double read = Ms([&] { day = ReadHistory(bytes); });
    std::vector<const TMeasurement*> back;
    // back borrows pointers into day.runs, so day must stay alive while the CSV, JSON and sheet
    // use them.
    for (const auto& m : day.runs) back.push_back(m.get());
    std::string csv, json;
    const double csvMs = Ms([&] { csv = RunsCsv(back, {}); });
    const double jsonMs = Ms([&] { json = RunsJson(back, {}); });
    std::printf("%6d runs (%5.1f MB): read %8.1f ms (%zu unread), CSV %7.1f ms, JSON %7.1f ms",
                count, bytes.size() / 1e6, read, day.unread.size(), csvMs, jsonMs);
    // The sheet is laid out and written only for the two smaller days.
    if (count <= 10000) {
      SheetContent content;
      content.runs = back;
      content.date = QStringLiteral("16/12/2026");
      content.distance = QStringLiteral("30 m");
      const ResultsSheet sheet(content);
      std::size_t pages = 0;
      const double layout =
          Ms([&] { pages = sheet.Layout(QPageSize(QPageSize::A4).size(QPageSize::Point)).size(); });
      QByteArray pdf;
      const double pdfMs = Ms([&] { pdf = sheet.Pdf(QPageSize::A4); });
      std::printf(", sheet layout %7.1f ms, PDF %8.1f ms (%zu pages, %.1f MB)", layout, pdfMs,
                  pages, pdf.size() / 1e6);
    }
    std::printf("\n");
  }
  return 0;
}
