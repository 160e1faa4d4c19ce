// The standings sheets read back with poppler: the overall standing in order with its points as
// the profile prints them, DNS/DNF/DEF as words, long tables over pages with their column
// titles; and the files written per class and table, safely, into the folder given only.
#include "standings_sheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelvora;

namespace {

// Waits up to 120 seconds for the program; on a timeout or a nonzero exit it logs the arguments
// and stderr and returns an empty string, so a failing tool shows up as empty text that the later
// checks reject. Standard output is decoded as UTF-8 so names with umlauts compare.
QString Run(const char* program, const QStringList& args) {
  QProcess p;
  p.start(QString::fromLocal8Bit(program), args);
  if (!p.waitForFinished(120000) || p.exitCode() != 0) {
    qWarning() << program << args << p.readAllStandardError();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Writes the PDF bytes under the given name in dir, then returns pdftotext's output, with "-"
// sending the text to standard output. The -layout option keeps each table row on one text line,
// so place, cells and total can be matched by one regular expression. A failed open or a short
// write returns empty text.
QString PdfText(const QTemporaryDir& dir, const QByteArray& pdf, const QString& name) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size()) return {};
  f.close();
  return Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

// An unreadable file gives an empty array, so a comparison against expected bytes fails instead of
// stopping the test.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Place 0 is used for a competitor who has no place yet, and an empty total for points not
// counted.
StandingRow Row(int place, std::int64_t id, const std::string& label,
                std::vector<std::string> cells, const std::string& total) {
  StandingRow r;
  r.place = place;
  r.competitorId = id;
  r.label = label;
  r.cells = std::move(cells);
  r.totalText = total;
  return r;
}

// An overall standing at three decimals with a tie, a competitor whose rounds were all DNS,
// and one with nothing counted yet (no place).
StandingTable Overall(const std::string& group) {
  StandingTable t;
  t.kind = StandingKind::Overall;
  t.group = group;
  // An empty group is titled "All", which is how the class given as "" is found again on its sheet
  // in the folder test.
  t.title = (group.empty() ? std::string("All") : group) + " \xC2\xB7 Overall";
  t.columns = {"Speed", "Distance"};
  t.totalColumn = "Points";
  // Jürgen Maier and Chris Dale share place 2 with equal totals, so the next place is 4; Eve
  // Stone's place 0 and empty cells and total stand for nothing counted.
  t.rows = {Row(1, 7, "7 Anna Berg", {"100.000", "98.765"}, "198.765"),
            Row(2, 3, "3 J\xC3\xBCrgen Maier", {"99.500", "99.000"}, "198.500"),
            Row(2, 4, "4 Chris Dale", {"98.500", "100.000"}, "198.500"),
            Row(4, 5, "5 Dora Hill", {"DNS", "DNS"}, "0.000"),
            Row(0, 6, "6 Eve Stone", {"", ""}, "")};
  return t;
}

// A speed round whose rows cover a penalty cell of "+2" and the DEF, DNS and DNF results, each at
// 0.000 points and sharing place 3.
StandingTable Round(const std::string& group, std::int64_t roundId, int number) {
  StandingTable t;
  t.kind = StandingKind::Round;
  t.discipline = Discipline::Speed;
  t.roundId = roundId;
  t.group = group;
  t.title = group + " \xC2\xB7 Speed \xC2\xB7 Round " + std::to_string(number);
  t.profileLine = "Percentage of the best (Rules of the example, 2024)";
  t.columns = {"Time", "Penalty"};
  t.totalColumn = "Points";
  t.rows = {Row(1, 7, "7 Anna Berg", {"2.345", ""}, "100.000"),
            Row(2, 3, "3 Kim Wolf", {"4.345", "+2"}, "53.970"),
            Row(3, 4, "4 Chris Dale", {"DEF", ""}, "0.000"),
            Row(3, 5, "5 Dora Hill", {"DNS", ""}, "0.000"),
            Row(3, 6, "6 Eve Stone", {"DNF", ""}, "0.000")};
  return t;
}

// Round 2 has a name of its own: its sheet is named by its number all the same.
Standings TwoClasses(const std::string& first, const std::string& second) {
  Standings s;
  s.groups = {first, second};
  // Round id 11 has number 1 and id 12 has number 2; the sheet file names take "round-1" and
  // "round-2" from this map, so the "Final" title given to round 2 below does not change its name.
  s.roundNumbers = {{11, 1}, {12, 2}};
  for (const std::string& g : s.groups) {
    s.tables.push_back(Round(g, 11, 1));
    s.tables.push_back(Round(g, 12, 2));
    s.tables.back().title = g + " \xC2\xB7 Speed \xC2\xB7 Final";
    // The discipline table starts as a round with id 0 and number 0 and becomes the Speed
    // discipline sheet, with one column per round. Each class thus has four tables (two rounds,
    // discipline, overall), which the folder test expects as eight files per class.
    StandingTable d = Round(g, 0, 0);
    d.kind = StandingKind::Discipline;
    d.title = g + " \xC2\xB7 Speed";
    d.columns = {"Round 1", "Round 2"};
    s.tables.push_back(d);
    s.tables.push_back(Overall(g));
  }
  return s;
}

// The line of `text` that names `who`.
QString LineOf(const QString& text, const QString& who) {
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.contains(who)) return line;
  }
  return {};
}

// Hidden and system entries are listed too, sorted by name, so a leftover temporary or dot file
// makes a comparison with the expected list fail.
QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class StandingsSheetTest : public QObject {
  Q_OBJECT

 private slots:
  // The overall table alone on an A4 sheet: the order of rows is checked by where each name first
  // appears in the text.
  void TheOverallSheetListsTheStandingInOrderWithTheProfilesDecimals() {
    QTemporaryDir dir;
    const StandingTable overall = Overall("Open");
    const QString text =
        PdfText(dir, StandingsPdf({&overall}, "Winter Cup 2026", QPageSize::A4), "o.pdf");
    QVERIFY(!text.isEmpty());
    QVERIFY(text.contains(QStringLiteral("Winter Cup 2026")));
    QVERIFY(text.contains(QStringLiteral("Open \u00B7 Overall")));
    int last = -1;
    for (const char* who :
         {"Anna Berg", "J\u00FCrgen Maier", "Chris Dale", "Dora Hill", "Eve Stone"}) {
      // indexOf gives -1 for a missing name, so each name must both appear and come after the one
      // before it.
      const int at = static_cast<int>(text.indexOf(QString::fromUtf8(who)));
      QVERIFY2(at > last, who);
      last = at;
    }
    // Points as the profile prints them, three decimals, not rounded away.
    QVERIFY(LineOf(text, QStringLiteral("Anna Berg"))
                .contains(QRegularExpression(
                    QStringLiteral("^\\s*1\\s.*100\\.000\\s+98\\.765\\s+198\\.765"))));
    // A shared place is printed for both.
    QVERIFY(LineOf(text, QStringLiteral("Chris Dale"))
                .contains(QRegularExpression(QStringLiteral("^\\s*2\\s"))));
    // A competitor with DNS in every round shows the word in both round columns, not a number.
    QVERIFY(LineOf(text, QStringLiteral("Dora Hill"))
                .contains(QRegularExpression(QStringLiteral("DNS\\s+DNS"))));
    // Nothing counted yet: neither a place nor points.
    const QString eve = LineOf(text, QStringLiteral("Eve Stone")).trimmed();
    // Trimmed, the line must be the label alone: no place is printed for place 0 and no total for
    // an empty one.
    QCOMPARE(eve, QStringLiteral("6 Eve Stone"));
  }

  // Printed on Letter to cover the second page size; the profile line of the round must appear on
  // the sheet.
  void ARoundSheetPrintsDnsDnfAndDefaultsAsWords() {
    QTemporaryDir dir;
    const StandingTable round = Round("Open", 11, 1);
    const QString text =
        PdfText(dir, StandingsPdf({&round}, "Winter Cup 2026", QPageSize::Letter), "r.pdf");
    QVERIFY(text.contains(round.profileLine.c_str()));
    const struct {
      const char* who;
      const char* word;
    } cases[] = {{"Chris Dale", "DEF"}, {"Dora Hill", "DNS"}, {"Eve Stone", "DNF"}};
    for (const auto& c : cases) {
      const QString line = LineOf(text, QString::fromLatin1(c.who));
      QVERIFY2(line.contains(QString::fromLatin1(c.word)), qPrintable(line));
      // Never a time of 0 in the result's column, nor a speed.
      QVERIFY2(!line.contains(QStringLiteral("0.00 ")) && !line.contains(QStringLiteral("km/h")),
               qPrintable(line));
    }
    // The penalty cell is printed as the table gives it, sign included.
    QVERIFY(LineOf(text, QStringLiteral("Kim Wolf")).contains(QStringLiteral("+2")));
  }

  // 150 rows with totals falling from 199.000 to 50.000 are more than one A4 page holds.
  void ALongTableGoesOverPagesWithItsColumnTitlesOnEach() {
    QTemporaryDir dir;
    StandingTable t = Round("Open", 11, 1);
    t.rows.clear();
    for (int i = 1; i <= 150; ++i) {
      // Numbering the labels from 1001 gives each one four digits, so "Competitor 1001" never
      // matches the bare column title nor the start of another label.
      t.rows.push_back(Row(i, i, "Competitor " + std::to_string(1000 + i), {"2.345", ""},
                           std::to_string(200 - i) + ".000"));
    }
    const QString path = dir.filePath(QStringLiteral("long.pdf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(StandingsPdf({&t}, "Winter Cup 2026", QPageSize::A4));
    f.close();
    // pdfinfo's "Pages:" line gives the page count used below.
    const QString info = Run(ZELVORA_PDFINFO, {path});
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    QVERIFY(pages.hasMatch());
    const int count = pages.captured(1).toInt();
    QVERIFY(count >= 2);
    const QString text =
        Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // The header with "Place" and "Competitor" must occur once per page, so its count equals the
    // page count.
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("Place\\s+Competitor"))), count);
    // The last page carries the footer with its own number as the total, e.g. "Page 4 of 4" for
    // four pages.
    QVERIFY(text.contains(QStringLiteral("Page %1 of %1").arg(count)));
    int last = -1;
    // Row order must survive the page breaks, from Competitor 1001 through Competitor 1150.
    for (int i = 1; i <= 150; ++i) {
      const int at = static_cast<int>(text.indexOf(QStringLiteral("Competitor %1").arg(1000 + i)));
      QVERIFY2(at > last, qPrintable(QString::number(i)));
      last = at;
    }
  }

  // Ten round columns should make the writer turn A4 sideways: pdfinfo then reports 842 x 595 pts,
  // width before height.
  void ManyRoundsTurnThePageSideways() {
    QTemporaryDir dir;
    StandingTable t = Overall("Open");
    t.columns.clear();
    for (int i = 1; i <= 10; ++i) t.columns.push_back("Round " + std::to_string(i));
    for (StandingRow& r : t.rows) r.cells.assign(10, "100.000");
    const QString path = dir.filePath(QStringLiteral("wide.pdf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(StandingsPdf({&t}, "Winter Cup 2026", QPageSize::A4));
    f.close();
    QVERIFY(Run(ZELVORA_PDFINFO, {path}).contains(QStringLiteral("842 x 595 pts (A4)")));
    const QString line =
        LineOf(Run(ZELVORA_PDFTOTEXT, {QStringLiteral("-layout"), path, QStringLiteral("-")}),
               QStringLiteral("Anna Berg"));
    // All ten cells stay on Anna Berg's line, so none wrapped to another line or was cut off.
    QCOMPARE(line.count(QStringLiteral("100.000")), 10);
  }

  void EachClassGetsItsSheetsAsPdfAndCsvInsideTheFolder() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(folder));
    // Class names that would leave the folder or hide a file, if taken as they are.
    const Standings s = TwoClasses("../Open / Men", "");
    const StandingsSheetsResult r =
        WriteStandingsSheets(s, "Winter Cup", folder.toStdString(), "cup", QPageSize::A4);
    QCOMPARE(QString::fromStdString(r.error), QString());
    QCOMPARE(r.written.size(), std::size_t{16});  // 2 classes x (overall, speed, 2 rounds) x 2
    // Each name is prefix, class part (empty class as "all"), then the table's kind and round
    // number, with a CSV and a PDF for each; the list is in the order QDir::Name sorts.
    const QStringList expected = {QStringLiteral("cup-all-overall.csv"),
                                  QStringLiteral("cup-all-overall.pdf"),
                                  QStringLiteral("cup-all-speed-round-1.csv"),
                                  QStringLiteral("cup-all-speed-round-1.pdf"),
                                  QStringLiteral("cup-all-speed-round-2.csv"),
                                  QStringLiteral("cup-all-speed-round-2.pdf"),
                                  QStringLiteral("cup-all-speed.csv"),
                                  QStringLiteral("cup-all-speed.pdf"),
                                  QStringLiteral("cup-open-men-overall.csv"),
                                  QStringLiteral("cup-open-men-overall.pdf"),
                                  QStringLiteral("cup-open-men-speed-round-1.csv"),
                                  QStringLiteral("cup-open-men-speed-round-1.pdf"),
                                  QStringLiteral("cup-open-men-speed-round-2.csv"),
                                  QStringLiteral("cup-open-men-speed-round-2.pdf"),
                                  QStringLiteral("cup-open-men-speed.csv"),
                                  QStringLiteral("cup-open-men-speed.pdf")};
    QCOMPARE(Entries(folder), expected);  // no temporary file left either
    // The root holds only "out", so the ".." in the class name wrote nothing beside the folder.
    QCOMPARE(Entries(root.path()), QStringList{QStringLiteral("out")});
    // The overall sheet first, and each CSV is the table's.
    QCOMPARE(QFileInfo(QString::fromStdString(r.written[0])).fileName(),
             QStringLiteral("cup-open-men-overall.pdf"));
    // Find with an empty group gives the overall table of the empty class, whose CSV file must
    // equal StandingTableCsv byte for byte.
    const StandingTable* overall = s.Find(StandingKind::Overall, "");
    QCOMPARE(ReadAll(folder + QStringLiteral("/cup-all-overall.csv")),
             QByteArray::fromStdString(StandingTableCsv(*overall)));
    // Read without -layout; the title and the order of two rows are still visible in plain text.
    const QString text = Run(
        ZELVORA_PDFTOTEXT, {folder + QStringLiteral("/cup-all-overall.pdf"), QStringLiteral("-")});
    QVERIFY(text.contains(QStringLiteral("All \u00B7 Overall")));
    QVERIFY(text.indexOf(QStringLiteral("Anna Berg")) < text.indexOf(QStringLiteral("Chris Dale")));
  }

  void FileNamePartsKeepLettersAndDigitsOnly() {
    const struct {
      const char* in;
      const char* out;
    } cases[] = {{"Open / Men", "open-men"},
                 {"..", "x"},
                 {"", "x"},
                 {"a/../b", "a-b"},
                 {"J\xC3\xBCnioren", "j\xC3\xBCnioren"},
                 {"-Round 2-", "round-2"},
                 {"\n\t", "x"}};
    for (const auto& c : cases) QCOMPARE(FileNamePart(c.in, "x"), std::string(c.out));
    // 500 letters are cut to 60 characters.
    QCOMPARE(FileNamePart(std::string(500, 'a'), "x").size(), std::size_t{60});
  }

  void TwoTablesNeverShareAName() {
    QTemporaryDir dir;
    // "A/B" and "A-B" make the same name; so do two rounds of one title without numbers.
    Standings s = TwoClasses("A/B", "A-B");
    // Clearing the map leaves rounds without numbers, and the next line gives round 2 of the first
    // class the same title as round 1.
    s.roundNumbers.clear();
    s.tables[1].title = s.tables[0].title;
    const StandingsSheetsResult r =
        WriteStandingsSheets(s, "Cup", dir.path().toStdString(), "cup", QPageSize::A4);
    QCOMPARE(QString::fromStdString(r.error), QString());
    QCOMPARE(r.written.size(), std::size_t{16});
    // Sixteen distinct files on disk show that no table's file overwrote another's.
    QCOMPARE(Entries(dir.path()).size(), 16);
  }

  void ANameHeldByALinkOrAFolderOrAReadOnlyFileStopsTheWrite_data() {
    // Each row names how the last file's name is already taken before the write.
    QTest::addColumn<QString>("held");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("folder") << "folder";
    QTest::newRow("read-only file") << "readonly";
  }
  void ANameHeldByALinkOrAFolderOrAReadOnlyFileStopsTheWrite() {
    QFETCH(QString, held);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(folder));
    // A file outside the folder that a link could lead a write to; its content must stay as it is.
    const QString outside = root.filePath(QStringLiteral("precious.txt"));
    QFile f(outside);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    // The last file that would be written, so that a check made only on the way would have
    // written the others.
    const QString name = folder + QStringLiteral("/cup-all-speed.csv");
    const QByteArray nameBytes = QFile::encodeName(name);
    if (held == QLatin1String("link")) {
      QVERIFY(symlink(QFile::encodeName(outside).constData(), nameBytes.constData()) == 0);
    } else if (held == QLatin1String("dangling")) {
      // A dangling link points at "planted" in the root, which must never be created by following
      // it.
      QVERIFY(symlink(QFile::encodeName(root.filePath(QStringLiteral("planted"))).constData(),
                      nameBytes.constData()) == 0);
    } else if (held == QLatin1String("folder")) {
      QVERIFY(QDir().mkdir(name));
    } else {
      QFile ro(name);
      QVERIFY(ro.open(QIODevice::WriteOnly));
      ro.write("mine");
      ro.close();
      // Mode 0444 makes the file read-only for everyone.
      QVERIFY(chmod(nameBytes.constData(), 0444) == 0);
    }
    // The folder as it was before, to show the failed write left it exactly so.
    const QStringList before = Entries(folder);
    const StandingsSheetsResult r = WriteStandingsSheets(
        TwoClasses("Open", ""), "Cup", folder.toStdString(), "cup", QPageSize::A4);
    // No file is reported written and the error names the taken path: the write stops as a whole,
    // not after part of the files.
    QVERIFY(r.written.empty());
    QVERIFY2(QString::fromStdString(r.error).contains(name), r.error.c_str());
    QCOMPARE(Entries(folder), before);
    QCOMPARE(ReadAll(outside), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("planted"))));
    // Only the read-only case has content of its own to check; it must still read "mine".
    if (held == QLatin1String("readonly")) QCOMPARE(ReadAll(name), QByteArray("mine"));
  }

  // An earlier file with mode 0640 is replaced by a new sheet whose content starts with the PDF
  // signature.
  void AnEarlierSheetIsReplacedKeepingItsPermissions() {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("cup-all-overall.pdf"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    QVERIFY(chmod(QFile::encodeName(name).constData(), 0640) == 0);
    const StandingsSheetsResult r = WriteStandingsSheets(
        TwoClasses("Open", ""), "Cup", dir.path().toStdString(), "cup", QPageSize::A4);
    QCOMPARE(QString::fromStdString(r.error), QString());
    QVERIFY(ReadAll(name).startsWith("%PDF"));
    struct stat st {};
    QVERIFY(stat(QFile::encodeName(name).constData(), &st) == 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type, so the mode must be exactly 0640.
    QCOMPARE(st.st_mode & 07777, 0640u);
  }

  void AFolderThatIsNotThereIsTold() {
    QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("nowhere")).toStdString();
    // A folder that does not exist gives no files and an error that names the folder's path.
    const StandingsSheetsResult r =
        WriteStandingsSheets(TwoClasses("Open", ""), "Cup", missing, "cup", QPageSize::A4);
    QVERIFY(r.written.empty());
    QVERIFY2(r.error.find(missing) != std::string::npos, r.error.c_str());
  }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(StandingsSheetTest)
#include "standings_sheet_test.moc"
