// The results sheet as a PDF, read back with poppler: the board's names and times in the
// scoreboard's order, the runs, the chart's best run, page sizes and numbered pages; the first
// page is left as a PNG in the build folder.
#include "results_sheet.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "list_texts.h"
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
