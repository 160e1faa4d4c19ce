// The results sheet as a PDF, read back with poppler: the board's names and times in the
// scoreboard's order, the runs, the chart's best run, page sizes and numbered pages; the first
// page is left as a PNG in the build folder.
#include "results_sheet.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

#include "exit_stills.h"
#include "list_texts.h"
#include "rolling_recorder.h"
#include "scoreboard.h"

using namespace zelvora;

namespace {

struct Day {
  std::vector<std::unique_ptr<TMeasurement>> owned;
  SheetContent content;

  TMeasurement& Add(std::int32_t timeMs, std::string name, std::int32_t distance = 30) {
    const auto n = static_cast<std::int32_t>(owned.size());
    owned.push_back(std::make_unique<TMeasurement>(
        n, timeMs, EncodeDateTime(2026, 12, 16, 10 + n / 3600, n / 60 % 60, n % 60)));
    owned.back()->SetDistance(distance);
    owned.back()->SetName(std::move(name));
    content.runs.push_back(owned.back().get());
    return *owned.back();
  }
};

// Six runs with a penalty, a remark, a missed run and names in both encodings.
std::unique_ptr<Day> SmallDay() {
  auto d = std::make_unique<Day>();
  d->content.eventName = QStringLiteral("Winter Cup 2026, round 3");
  d->content.date = QStringLiteral("16/12/2026");
  d->content.distance = QStringLiteral("30 m");
  d->Add(1500, "Anna");
  d->Add(1234, "J\xC3\xBCrgen").SetRemark("gusty");
  d->Add(1300, "Bj\xF6rn");  // Windows-1252
  TMeasurement& late = d->Add(1100, "Chris");
  late.AddPenalty(5000);
  late.SetRemark("cut the gate");
  TMeasurement& missed = d->Add(1800, "Dora");
  missed.SetMissed();
  missed.SetRemark("\"MISSED\" ");
  d->Add(1250, "Eve");
  return d;
}

QString Run(const char* program, const QStringList& args) {
  QProcess p;
  p.start(QString::fromLocal8Bit(program), args);
  if (!p.waitForFinished(120000) || p.exitCode() != 0) {
    qWarning() << program << args << p.readAllStandardError();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString WritePdf(const QTemporaryDir& dir, const ResultsSheet& sheet, QPageSize::PageSizeId paper,
                 const QString& name) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(sheet.Pdf(paper));
  return path;
}

// Where each of `needles` first appears in `text` after the previous one; -1 when missing.
int InOrder(const QString& text, const QStringList& needles) {
  int at = 0;
  for (const QString& n : needles) {
    at = text.indexOf(n, at);
    if (at < 0) {
      qWarning() << "not found in order:" << n;
      return -1;
    }
    at += n.size();
  }
  return at;
}

// A page of the PDF as pdftoppm draws it, at 72 dpi: one pixel per point.
QImage PageImage(const QTemporaryDir& dir, const QString& pdf, int page) {
  const QString png = dir.filePath(QStringLiteral("page%1").arg(page));
  Run(ZELVORA_PDFTOPPM, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                         QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                         QString::number(page), QStringLiteral("-singlefile"), pdf, png});
  return QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

bool Green(QRgb c) {
  return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60;
}
bool White(QRgb c) {
  return qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230;
}
bool Dark(QRgb c) {
  return qGray(c) < 200;
}
// How many pixels of `image` within `area` (points, at 72 dpi) pass `test`.
int Count(const QImage& image, const QRectF& area, bool (*test)(QRgb)) {
  int n = 0;
  const QRect r = area.toAlignedRect().intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) n += test(image.pixel(x, y)) ? 1 : 0;
  }
  return n;
}

QImage Filled(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A clip as the camera makes one: 320x180 at 60 fps of a test pattern, cut from the ring with
// its entry and exit marked. False when the recorder could not make it.
bool MakeClip(const QString& folder, const char* pattern, const std::string& path) {
  RecorderOptions options;
  options.source = std::string("videotestsrc is-live=true pattern=") + pattern +
                   " ! video/x-raw,width=320,height=180,framerate=60/1";
  options.folder = (folder + QStringLiteral("/ring")).toStdString();
  options.keepMs = 5'000;
  options.fragmentMs = 500;
  RollingRecorder recorder(options);
  std::string error;
  if (!recorder.Start(error)) {
    qWarning() << "recorder:" << error.c_str();
    return false;
  }
  // Waits on a condition, however slow the machine: the ring holds the pre-roll.
  const std::int64_t started = MonotonicNs();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (recorder.NewestFrameNs() < started + 200'000'000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::int64_t entry = MonotonicNs();
  const std::int64_t exit = entry + 150'000'000;
  ClipCut cut;
  const bool ok = recorder.Cut(entry - 100'000'000, exit + 100'000'000, path, cut, error, 30'000,
                               {{"entry", entry}, {"exit", exit}});
  if (!ok) qWarning() << "cut:" << error.c_str();
  recorder.Stop();
  return ok;
}

}  // namespace

class ResultsSheetTest : public QObject {
  Q_OBJECT

 private slots:
  void BoardNamesAndTimesComeOutInTheScoreboardsOrder() {
    const auto day = SmallDay();
    for (Unit unit : {Unit::Kmh, Unit::Sec}) {
      day->content.unit = unit;
      const ResultsSheet sheet(day->content);
      QTemporaryDir dir;
      const QString pdf = WritePdf(dir, sheet, QPageSize::A4, QStringLiteral("sheet.pdf"));
      const QString text =
          Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
      QVERIFY(text.contains(QStringLiteral("Winter Cup 2026, round 3")));
      QVERIFY(text.contains(QStringLiteral("16/12/2026")));
      QVERIFY(text.contains(QStringLiteral("30 m")));

      // The board: every run, in the order of the scoreboard, each with its texts.
      const int boardAt = text.indexOf(QStringLiteral("Ranking"));
      QVERIFY(boardAt >= 0);
      const QString board =
          text.mid(boardAt, text.indexOf(QStringLiteral("Runs in run order")) - boardAt);
      QStringList ranked;
      int rank = 1;
      for (const TMeasurement* m : sheet.Ranked()) {
        const auto t = ListRowTexts(*m, {});
        ranked << QStringLiteral("%1 ").arg(rank++) << QString::fromStdString(t[1])
               << QString::fromStdString(t[2]) << QString::fromStdString(t[3])
               << QString::fromStdString(t[4]);
      }
      QVERIFY(InOrder(board, ranked) > 0);
      // By speed the missed run is last; by time its 30 s rank it below Chris's 6.100 s.
      QCOMPARE(sheet.Ranked().front()->GetName(), std::string("J\xC3\xBCrgen"));
      QCOMPARE(sheet.Ranked().back()->GetName(), std::string("Dora"));
      // Every run in run order with its penalty and remark.
      const QString runs = text.mid(text.indexOf(QStringLiteral("Every run")));
      QStringList order;
      for (const TMeasurement* m : day->content.runs) {
        const auto t = ListRowTexts(*m, {});
        order << QString::fromStdString(t[0]) << QString::fromStdString(t[1])
              << QString::fromStdString(t[4]) << QString::fromStdString(t[5]);
        if (!t[6].empty()) order << QString::fromStdString(t[6]).trimmed();
      }
      QVERIFY(InOrder(runs, order) > 0);
      QVERIFY(runs.contains(QStringLiteral("Bj\u00F6rn")));
      // The chart names its best run, the board's first.
      const auto best = ListRowTexts(*sheet.Best(), {});
      const QString value = QString::fromStdString(unit == Unit::Kmh ? best[2] : best[4]);
      // Jürgen's is the second run: runs are numbered from 1.
      QVERIFY(InOrder(text,
                      {QStringLiteral("Best: No. 2"), QString::fromStdString(best[1]), value}) > 0);
      QVERIFY(text.contains(QStringLiteral("Page 1 of 1")));
    }
  }

  // The sheet ranks as the Scoreboard page does: by speed with km/h or Mph, by time
  // otherwise, in either course mode (Duo ranks by time because it selects "Time (sec.)").
  void TheBoardIsTheScoreboardsInEitherCourseMode() {
    // 72, 90 and 60 km/h; 1.5, 1.6 and 1.2 s: the two orders differ.
    auto day = std::make_unique<Day>();
    day->Add(1500, "Anna", 30);
    day->Add(1600, "Ben", 40);
    day->Add(1200, "Cleo", 20);
    for (const bool duo : {false, true}) {
      for (const Unit unit : {Unit::Kmh, Unit::Mph, Unit::Sec, Unit::None}) {
        const bool bySpeed = unit == Unit::Kmh || unit == Unit::Mph;
        day->content.duo = duo;
        day->content.unit = unit;
        const ResultsSheet sheet(day->content);
        std::vector<const TMeasurement*> board = day->content.runs;
        SortScoreList(board, bySpeed);
        QCOMPARE(sheet.Ranked(), board);
        QCOMPARE(ChartCaption(sheet.Content()), !bySpeed            ? QStringLiteral("Seconds")
                                                : unit == Unit::Mph ? QStringLiteral("Mph")
                                                                    : QStringLiteral("Km/h"));
        const TMeasurement& best = *sheet.Best();
        QCOMPARE(ChartValue(sheet.Content(), best), !bySpeed            ? double(best.Seconds())
                                                    : unit == Unit::Mph ? double(best.Mph())
                                                                        : double(best.Kmh()));
      }
    }
    day->content.unit = Unit::Kmh;
    QCOMPARE(ResultsSheet(day->content).Best()->GetName(), std::string("Ben"));
    day->content.unit = Unit::Sec;
    QCOMPARE(ResultsSheet(day->content).Best()->GetName(), std::string("Cleo"));
  }

  void PaperSizesAreA4AndLetterPortrait() {
    const auto day = SmallDay();
    const ResultsSheet sheet(day->content);
    QTemporaryDir dir;
    const QString a4 =
        Run(ZELVORA_PDFINFO, {WritePdf(dir, sheet, QPageSize::A4, QStringLiteral("a4.pdf"))});
    QVERIFY2(a4.contains(QStringLiteral("595 x 842 pts (A4)")), qPrintable(a4));
    const QString letter = Run(
        ZELVORA_PDFINFO, {WritePdf(dir, sheet, QPageSize::Letter, QStringLiteral("letter.pdf"))});
    QVERIFY2(letter.contains(QStringLiteral("612 x 792 pts (letter)")), qPrintable(letter));
  }

  void ALongDayTakesNumberedPagesAndKeepsEveryRun() {
    Day day;
    day.content.eventName = QStringLiteral("Long day");
    day.content.date = QStringLiteral("16/12/2026");
    day.content.distance = QStringLiteral("30 m");
    for (int i = 0; i < 500; ++i) {
      TMeasurement& m = day.Add(1000 + (i * 7919) % 1500, "Competitor " + std::to_string(i));
      if (i % 50 == 7)
        m.SetRemark(
            "a long remark that wraps over more than one line of its column "
            "on the sheet, so the row grows");
    }
    const ResultsSheet sheet(day.content);
    for (QPageSize::PageSizeId paper : {QPageSize::A4, QPageSize::Letter}) {
      const QSizeF size = QPageSize(paper).size(QPageSize::Point);
      const std::vector<SheetPage> pages = sheet.Layout(size);
      QVERIFY(pages.size() > 10);
      // Every ranked entry and every run once, in order; all within the page's body.
      int nextRank = 0, nextRun = 0;
      for (const SheetPage& page : pages) {
        QVERIFY(!page.blocks.empty());
        for (const SheetBlock& b : page.blocks) {
          QVERIFY(b.rect.top() >= ResultsSheet::kMargin - 0.01);
          QVERIFY(b.rect.bottom() <=
                  size.height() - ResultsSheet::kMargin - ResultsSheet::kFooter + 0.01);
          if (b.kind == SheetBlock::kBoardRow) QCOMPARE(b.index, nextRank++);
          if (b.kind == SheetBlock::kRunRow) QCOMPARE(b.index, nextRun++);
        }
      }
      QCOMPARE(nextRank, 500);
      QCOMPARE(nextRun, 500);
      // A table that goes on to the next page shows its header there again.
      for (std::size_t i = 1; i < pages.size(); ++i) {
        const SheetBlock& first = pages[i].blocks.front();
        if (first.kind == SheetBlock::kBoardRow || first.kind == SheetBlock::kRunRow) {
          QFAIL("a page begins with a row, without the table's header");
        }
      }

      QTemporaryDir dir;
      const QString pdf = WritePdf(dir, sheet, paper, QStringLiteral("long.pdf"));
      const QString text =
          Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
      const QStringList pageTexts = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
      QCOMPARE(pageTexts.size(), static_cast<qsizetype>(pages.size()));
      for (qsizetype i = 0; i < pageTexts.size(); ++i) {
        QVERIFY2(
            pageTexts[i].contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pages.size())),
            qPrintable(QStringLiteral("page %1").arg(i + 1)));
      }
      QVERIFY(text.contains(QStringLiteral("Competitor 499")));
    }
  }

  void LongNamesAndRemarksWrapBetweenWordsAndBreakOnlyAWordWiderThanItsColumn() {
    Day day;
    day.content.date = QStringLiteral("16/12/2026");
    day.content.distance = QStringLiteral("30 m");
    const QString name = QStringLiteral("Maximiliane Alexandra Hohenzollern Sigmaringen Habsburg");
    const QString remark = QStringLiteral(
        "tailwind gusting strongly across the pond during qualification, entry gate "
        "recalibrated afterwards by the chief timekeeper");
    // One word far wider than the remark column: it alone may be broken.
    const QString word = QStringLiteral("NoSpacesInThisRemarkAtAllSoItMustBeBrokenSomewhereToFit");
    day.Add(1500, name.toStdString()).SetRemark(remark.toStdString());
    day.Add(1600, "Anna").SetRemark(word.toStdString());
    const ResultsSheet sheet(day.content);
    QTemporaryDir dir;
    const QString pdf = WritePdf(dir, sheet, QPageSize::A4, QStringLiteral("wrap.pdf"));
    // In drawing order: a cell's lines one after the other.
    const QString text = Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    const QString runs = text.mid(text.indexOf(QStringLiteral("Every run")));
    QStringList seen;
    for (const QString& line : runs.split(QLatin1Char('\n'))) seen << line.split(QLatin1Char(' '));
    // The text wrapped over several lines, every word whole on one of them.
    QVERIFY2(!runs.contains(remark), "the remark did not wrap");
    for (const QString& w : (name + QLatin1Char(' ') + remark).split(QLatin1Char(' '))) {
      QVERIFY2(seen.contains(w), qPrintable(QStringLiteral("\"%1\" is broken").arg(w)));
    }
    // The word too wide for any line is all there, over more than one line.
    QVERIFY(!seen.contains(word));
    QString joined = runs;
    joined.remove(QLatin1Char('\n'));
    QVERIFY2(joined.contains(word), qPrintable(runs));
  }

  // A run's exit still is drawn under its row, in its own shape; a run without one, and a sheet
  // without stills, has none and keeps the rows as they were.
  void ExitStillsAreDrawnUnderTheirRunsOnly() {
    const auto day = SmallDay();
    const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Point);
    const auto runRows = [](const std::vector<SheetPage>& pages) {
      std::vector<SheetBlock> rows;
      for (const SheetBlock& b : pages.front().blocks) {
        if (b.kind == SheetBlock::kRunRow) rows.push_back(b);
      }
      return rows;
    };
    const std::vector<SheetBlock> plain = runRows(ResultsSheet(day->content).Layout(a4));
    QCOMPARE(plain.size(), std::size_t{6});

    struct Case {
      const char* name;
      std::vector<QImage> stills;
      std::vector<int> withStill;  // run positions that show one
    };
    const QImage wide = Filled(320, 180, Qt::green);
    const Case cases[] = {
        {"no stills", {}, {}},
        {"every run's still null", std::vector<QImage>(6), {}},
        {"runs 1 and 4 of six", {wide, {}, {}, Filled(160, 160, Qt::green), {}, {}}, {0, 3}},
        // Fewer stills than runs: the rest have none.
        {"a short list", {{}, wide}, {1}},
    };
    for (const Case& c : cases) {
      day->content.exitStills = c.stills;
      const ResultsSheet sheet(day->content);
      const std::vector<SheetPage> pages = sheet.Layout(a4);
      QCOMPARE(pages.size(), std::size_t{1});
      const std::vector<SheetBlock> rows = runRows(pages);
      QTemporaryDir dir;
      const QImage page =
          PageImage(dir, WritePdf(dir, sheet, QPageSize::A4, QStringLiteral("stills.pdf")), 1);
      QVERIFY(!page.isNull());
      int greenRows = 0;
      for (const SheetBlock& row : rows) {
        const bool shown =
            std::find(c.withStill.begin(), c.withStill.end(), row.index) != c.withStill.end();
        const QRectF still = sheet.StillRect(row);
        const QString where = QStringLiteral("%1, run %2").arg(c.name).arg(row.index + 1);
        QVERIFY2(still.isEmpty() != shown, qPrintable(where));
        const double plainHeight = plain[static_cast<std::size_t>(row.index)].rect.height();
        if (!shown) {
          QCOMPARE(row.rect.height(), plainHeight);
          QVERIFY2(Count(page, row.rect, Green) == 0, qPrintable(where));
          continue;
        }
        ++greenRows;
        // Under the row's text, inside the row, in the picture's own shape.
        QVERIFY2(row.rect.contains(still), qPrintable(where));
        QVERIFY(still.top() >= row.rect.top() + plainHeight - 0.01);
        const QImage& image = c.stills[static_cast<std::size_t>(row.index)];
        QVERIFY(qAbs(still.width() / still.height() - double(image.width()) / image.height()) <
                0.01);
        QVERIFY(still.height() <= ResultsSheet::kStillHeight + 0.01);
        // The picture itself is on the page: green all over its inside.
        const QRectF inside = still.adjusted(2, 2, -2, -2);
        QVERIFY2(Count(page, inside, Green) ==
                     inside.toAlignedRect().width() * inside.toAlignedRect().height(),
                 qPrintable(where));
      }
      QCOMPARE(greenRows, static_cast<int>(c.withStill.size()));
      if (c.withStill.empty()) QVERIFY(Count(page, page.rect(), Green) == 0);
    }
  }

  // With a still on every run the pages still break between rows, each row whole on one page.
  void ALongDayWithStillsBreaksBetweenRows() {
    Day day;
    day.content.date = QStringLiteral("16/12/2026");
    day.content.distance = QStringLiteral("30 m");
    for (int i = 0; i < 120; ++i) {
      day.Add(1000 + (i * 7919) % 1500, "Competitor " + std::to_string(i));
      day.content.exitStills.push_back(i % 7 == 3 ? QImage() : Filled(320, 180, Qt::green));
    }
    const ResultsSheet sheet(day.content);
    for (QPageSize::PageSizeId paper : {QPageSize::A4, QPageSize::Letter}) {
      const QSizeF size = QPageSize(paper).size(QPageSize::Point);
      const std::vector<SheetPage> pages = sheet.Layout(size);
      int nextRun = 0;
      for (const SheetPage& page : pages) {
        for (const SheetBlock& b : page.blocks) {
          QVERIFY(b.rect.bottom() <=
                  size.height() - ResultsSheet::kMargin - ResultsSheet::kFooter + 0.01);
          if (b.kind != SheetBlock::kRunRow) continue;
          QCOMPARE(b.index, nextRun++);
          QCOMPARE(sheet.StillRect(b).isEmpty(), b.index % 7 == 3);
          if (!sheet.StillRect(b).isEmpty()) QVERIFY(b.rect.contains(sheet.StillRect(b)));
        }
      }
      QCOMPARE(nextRun, 120);
    }
  }

  // The still comes from the run's clip as the camera made it: the frame at the exit mark is on
  // the sheet. A clip that is missing, damaged, a link or outside the folder gives none, and the
  // sheet is made all the same.
  void AClipsExitFrameIsOnTheSheetAndABadClipIsLeftOut() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    QVERIFY(MakeClip(folder, "white", (folder + QStringLiteral("/day_1.mkv")).toStdString()));
    {
      QFile corrupt(folder + QStringLiteral("/day_3.mkv"));
      QVERIFY(corrupt.open(QIODevice::WriteOnly));
      corrupt.write(QByteArray(4096, '\x1a'));
    }
    QVERIFY(
        QFile::link(folder + QStringLiteral("/day_1.mkv"), folder + QStringLiteral("/day_4.mkv")));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("inner")));
    QVERIFY(QFile::copy(folder + QStringLiteral("/day_1.mkv"),
                        folder + QStringLiteral("/inner/day_5.mkv")));

    const std::vector<std::string> clips = {"day_1.mkv", "day_2.mkv", "day_3.mkv",
                                            "day_4.mkv", "",          "inner/day_5.mkv"};
    std::string error;
    for (std::size_t i = 1; i < clips.size(); ++i) {
      QVERIFY2(ExitStillOf(folder.toStdString(), clips[i], &error).isNull(), clips[i].c_str());
      QVERIFY2(!error.empty(), clips[i].c_str());
    }
    std::vector<std::size_t> told;
    const std::vector<QImage> stills =
        ExitStillsOf(folder.toStdString(), clips, [&](std::size_t done) {
          told.push_back(done);
          return true;
        });
    QCOMPARE(told, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(stills.size(), clips.size());
    QCOMPARE(stills[0].size(), QSize(320, 180));
    for (std::size_t i = 1; i < stills.size(); ++i) QVERIFY(stills[i].isNull());
    // Reading stops when told to.
    const std::vector<QImage> stopped = ExitStillsOf(
        folder.toStdString(), {"day_1.mkv", "day_1.mkv"}, [](std::size_t) { return false; });
    QCOMPARE(stopped.size(), std::size_t{2});
    QVERIFY(!stopped[0].isNull());
    QVERIFY(stopped[1].isNull());

    Day day;
    day.content.date = QStringLiteral("16/12/2026");
    day.content.distance = QStringLiteral("30 m");
    for (int i = 0; i < 6; ++i) day.Add(1200 + 100 * i, "Runner " + std::to_string(i + 1));
    day.content.exitStills = stills;
    const ResultsSheet sheet(day.content);
    const QString pdf = WritePdf(dir, sheet, QPageSize::A4, QStringLiteral("clip.pdf"));
    const QImage page = PageImage(dir, pdf, 1);
    QVERIFY(!page.isNull());
    int shown = 0;
    const std::vector<SheetPage> pages =
        sheet.Layout(QPageSize(QPageSize::A4).size(QPageSize::Point));
    for (const SheetBlock& b : pages.front().blocks) {
      if (b.kind != SheetBlock::kRunRow) continue;
      const QRectF still = sheet.StillRect(b);
      QCOMPARE(still.isEmpty(), b.index != 0);
      if (still.isEmpty()) continue;
      ++shown;
      // White inside, and its frame around it: a picture, not the paper.
      const QRectF inside = still.adjusted(2, 2, -2, -2);
      QCOMPARE(Count(page, inside, White),
               inside.toAlignedRect().width() * inside.toAlignedRect().height());
      QVERIFY(Count(page, QRectF(still.left() - 1, still.top() - 1, still.width() + 2, 2), Dark) >
              still.width() / 2);
    }
    QCOMPARE(shown, 1);
    const QString text =
        Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.contains(QStringLiteral("Runner 6")));
  }

  void FirstPageIsLeftAsAPicture() {
    auto day = SmallDay();
    HistoryLine unread;
    unread.lineNumber = 4;
    unread.text = "31/08/2006 14:05:10;Bob;99.99;44.75;1.500;";
    day->content.unread.push_back(unread);
    day->content.source = QStringLiteral("16_12_2026_18_00_00.history");
    const ResultsSheet sheet(day->content);
    QTemporaryDir dir;
    const QString pdf = WritePdf(dir, sheet, QPageSize::A4, QStringLiteral("first.pdf"));
    const QString text =
        Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.contains(QStringLiteral("Lines of the file that could not be read")));
    QVERIFY(text.contains(QStringLiteral("Bob;99.99;44.75;1.500;")));
    const QString png = QStringLiteral(ZELVORA_ARTIFACTS "/results_sheet_page1");
    QFile::remove(png + QStringLiteral(".png"));
    Run(ZELVORA_PDFTOPPM, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                           QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                           QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, png});
    QImage image(png + QStringLiteral(".png"));
    QVERIFY(!image.isNull());
    QVERIFY(qAbs(image.width() - 661) <= 1);  // 210 mm at 80 dpi
  }
};

QTEST_MAIN(ResultsSheetTest)  // a QGuiApplication: the sheet draws with fonts

#include "results_sheet_test.moc"
