/*
 * Turns standings tables into printable sheets and writes them to a folder. StandingsPdf lays each
 * table out in points, splits its rows over pages and repeats the column titles on each one. It
 * prints the heading only on a table's first page and turns every page to landscape when any
 * table's columns would have to be narrowed in portrait. WriteStandingsSheets orders the tables by
 * class, names one PDF and one CSV per table from the base name, class, discipline and round, and
 * checks every target before it writes any. It then replaces each file through a synced temporary
 * file and a rename, and finally syncs the folder.
 */
#include "standings_sheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace zelvora {
namespace {

// Sizes in points; fonts in pixels on a painter scaled to points, as on the results sheet.
constexpr int kBodyPx = 9;
constexpr int kTitlePx = 18;
constexpr int kSectionPx = 12;
constexpr double kPad = 2;
constexpr double kMargin = 42.5;  // 15 mm
constexpr double kFooter = 24;
// The competitor's column never gets less than kMinNameWidth. No other column is measured wider
// than kMaxColumnWidth, so one long cell is elided instead of widening its whole column.
constexpr double kMinNameWidth = 110;
constexpr double kMaxColumnWidth = 110;

QFont Font(int px, bool bold = false) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(px);
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QString Utf8(const std::string& s) {
  return QString::fromStdString(s);
}

double LineHeight() {
  return QFontMetricsF(Font(kBodyPx)).lineSpacing();
}
double RowHeight() {
  return LineHeight() + 2 * kPad;
}
// The three heading lines plus 16 points: 4 under the title and 2 under the table's title, as
// PaintPage steps, leave 10 points between the profile line and the column titles.
double HeadingHeight() {
  return QFontMetricsF(Font(kTitlePx, true)).lineSpacing() +
         QFontMetricsF(Font(kSectionPx, true)).lineSpacing() + LineHeight() + 16;
}

// The titles line up with Cells by index: 0 is the place, 1 the competitor's name, then the
// table's columns, then the total.
std::vector<QString> Titles(const StandingTable& t) {
  std::vector<QString> titles = {QStringLiteral("Place"), QStringLiteral("Competitor")};
  for (const std::string& c : t.columns) titles.push_back(Utf8(c));
  titles.push_back(Utf8(t.totalColumn.empty() ? std::string("Total") : t.totalColumn));
  return titles;
}

// A row as printed: no place for a competitor with nothing counted yet, the results as the
// standings give them (DNS, DNF, DEF are words there, never a time or points of 0).
std::vector<QString> Cells(const StandingTable& t, const StandingRow& r) {
  // A row with fewer cells than the table has columns is padded with empty cells, so every row has
  // exactly as many cells as Titles has titles.
  std::vector<QString> cells = {r.place > 0 ? QString::number(r.place) : QString(), Utf8(r.label)};
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    cells.push_back(i < r.cells.size() ? Utf8(r.cells[i]) : QString());
  }
  cells.push_back(Utf8(r.totalText));
  return cells;
}

// Each column as wide as its widest text; the competitor's column takes what is left. When
// the fixed columns do not leave the name its minimum, they are narrowed alike (texts elided).
std::vector<double> Widths(const StandingTable& t, double width) {
  const QFontMetricsF body(Font(kBodyPx));
  const QFontMetricsF bold(Font(kBodyPx, true));
  const std::vector<QString> titles = Titles(t);
  std::vector<double> widths(titles.size(), 0);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    widths[i] = std::min(bold.horizontalAdvance(titles[i]), kMaxColumnWidth);
  }
  for (const StandingRow& r : t.rows) {
    const std::vector<QString> cells = Cells(t, r);
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], std::min(body.horizontalAdvance(cells[i]), kMaxColumnWidth));
    }
  }
  // Each column gets 10 points more than its text: kPad on both sides and 6 to keep the texts
  // apart. `fixed` sums every column but the name's.
  double fixed = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] += 2 * kPad + 6;
    if (i != 1) fixed += widths[i];
  }
  // On A4 the width is 510.28. If the fixed columns take 500, then 500 + 110 does not fit, shrink
  // is 400.28 / 500, so the fixed columns take 400.28 and the name keeps exactly 110.
  if (fixed + kMinNameWidth > width) {
    const double shrink = std::max(width - kMinNameWidth, 1.0) / fixed;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (i != 1) widths[i] *= shrink;
    }
    fixed = width - kMinNameWidth;
  }
  // The name's own measured width is dropped here: it always takes whatever the other columns
  // leave.
  widths[1] = width - fixed;
  return widths;
}

// Whether `t`'s columns fit a portrait page of `paper` without narrowing.
bool FitsPortrait(const StandingTable& t, QPageSize::PageSizeId paper) {
  const double width = QPageSize(paper).size(QPageSize::Point).width() - 2 * kMargin;
  const std::vector<double> w = Widths(t, width);
  // Narrowing leaves the name exactly kMinNameWidth, so a name column within half a point of it
  // counts as not fitting. A table without columns is taken as fitting.
  return w[1] >= kMinNameWidth + 0.5 || t.columns.empty();
}

struct Page {
  const StandingTable* table = nullptr;
  bool heading = false;  // the table's first page
  // The page prints rows [first, end) of the table.
  std::size_t first = 0, end = 0;
};

std::vector<Page> Paginate(const std::vector<const StandingTable*>& tables, double height) {
  // The room between the margins above the footer band. Each page also spends one row on the
  // column titles, and the first page of a table spends HeadingHeight on top of that.
  const double room = height - 2 * kMargin - kFooter;
  std::vector<Page> pages;
  for (const StandingTable* t : tables) {
    std::size_t row = 0;
    bool heading = true;
    do {
      const double top = (heading ? HeadingHeight() : 0) + RowHeight();
      // At least one row per page, so the loop always advances. With a 14-point row, A4's 732.89
      // points of room, less 14 for the titles, hold 51 rows.
      const auto fit = static_cast<std::size_t>(std::max(1.0, (room - top) / RowHeight()));
      const std::size_t end = std::min(t->rows.size(), row + fit);
      pages.push_back({t, heading, row, end});
      row = end;
      heading = false;
    } while (row < t->rows.size());
  }
  return pages;
}

void DrawCells(QPainter& p, double top, const std::vector<double>& widths,
               const std::vector<QString>& cells) {
  double x = kMargin;
  for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
    const QRectF cell(x + kPad, top + kPad, widths[i] - 2 * kPad, LineHeight());
    // Numbers stand right, so the decimals line up; place and name read from the left.
    const QString shown = p.fontMetrics().elidedText(cells[i], Qt::ElideRight,
                                                     static_cast<int>(std::max(cell.width(), 1.0)));
    if (i < 2) {
      p.drawText(cell, Qt::AlignLeft | Qt::AlignTop, shown);
    } else {
      p.drawText(cell, Qt::AlignRight | Qt::AlignTop, shown);
    }
    x += widths[i];
  }
}

void PaintPage(QPainter& p, const Page& page, const QString& event, int number, int count,
               QSizeF size) {
  const StandingTable& t = *page.table;
  const double width = size.width() - 2 * kMargin;
  // The widths come from the whole table, not this page's rows, so columns line up on every page
  // of the table.
  const std::vector<double> widths = Widths(t, width);
  double y = kMargin;
  if (page.heading) {
    p.setFont(Font(kTitlePx, true));
    const double title = QFontMetricsF(p.font()).lineSpacing();
    p.drawText(QRectF(kMargin, y, width, title), Qt::AlignLeft | Qt::AlignTop,
               p.fontMetrics().elidedText(event, Qt::ElideRight, static_cast<int>(width)));
    y += title + 4;
    p.setFont(Font(kSectionPx, true));
    const double section = QFontMetricsF(p.font()).lineSpacing();
    p.drawText(QRectF(kMargin, y, width, section), Qt::AlignLeft | Qt::AlignTop,
               p.fontMetrics().elidedText(Utf8(t.title), Qt::ElideRight, static_cast<int>(width)));
    y += section + 2;
    p.setFont(Font(kBodyPx));
    p.drawText(
        QRectF(kMargin, y, width, LineHeight()), Qt::AlignLeft | Qt::AlignTop,
        p.fontMetrics().elidedText(Utf8(t.profileLine), Qt::ElideRight, static_cast<int>(width)));
    // The column titles start where Paginate reserved room for them, whatever the heading lines
    // measured.
    y = kMargin + HeadingHeight();
  }
  // The column titles on every page of the table.
  p.fillRect(QRectF(kMargin, y, width, RowHeight()), QColor(230, 230, 230));
  p.setFont(Font(kBodyPx, true));
  DrawCells(p, y, widths, Titles(t));
  y += RowHeight();
  p.setFont(Font(kBodyPx));
  for (std::size_t i = page.first; i < page.end; ++i) {
    DrawCells(p, y, widths, Cells(t, t.rows[i]));
    y += RowHeight();
    p.setPen(QPen(QColor(210, 210, 210), 0.5));
    p.drawLine(QPointF(kMargin, y), QPointF(kMargin + width, y));
    // The pen goes back to black so the next row's text is not drawn in the rule's grey.
    p.setPen(Qt::black);
  }
  p.setFont(Font(kBodyPx - 1));
  // The footer sits in the bottom 12 points of the kFooter band above the bottom margin. The page
  // count is that of this PDF.
  const QRectF footer(kMargin, size.height() - kMargin - 12, width, 12);
  p.drawText(footer, Qt::AlignLeft | Qt::AlignBottom,
             p.fontMetrics().elidedText(event, Qt::ElideRight, static_cast<int>(width / 2)));
  p.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
             QStringLiteral("Page %1 of %2").arg(number).arg(count));
}

}  // namespace

QByteArray StandingsPdf(const std::vector<const StandingTable*>& tables,
                        const std::string& eventTitle, QPageSize::PageSizeId paper) {
  // One orientation for the whole PDF. It is portrait only when every table fits, and portrait
  // when there are no tables.
  const bool portrait = std::all_of(tables.begin(), tables.end(), [&](const StandingTable* t) {
    return FitsPortrait(*t, paper);
  });
  // The layout has no margins: the pages draw their own kMargin.
  const QPageLayout layout(QPageSize(paper),
                           portrait ? QPageLayout::Portrait : QPageLayout::Landscape,
                           QMarginsF(0, 0, 0, 0));
  // An empty event title prints as "Standings", on every page and as the PDF's title.
  const QString event = eventTitle.empty() ? QStringLiteral("Standings") : Utf8(eventTitle);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageLayout(layout);
    writer.setResolution(300);
    writer.setTitle(event);
    writer.setCreator(QStringLiteral("Zelvora"));
    // The full page in points, already turned for landscape, drives both Paginate and PaintPage.
    const QSizeF size = layout.fullRect(QPageLayout::Point).size();
    const std::vector<Page> pages = Paginate(tables, size.height());
    QPainter p;
    if (!p.begin(&writer)) return {};
    // Scaling by dots per point makes one painter unit one point, so every size above is in
    // points.
    const double scale = writer.logicalDpiX() / 72.0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // A new page before every page but the first; the first page comes with the writer.
      if (i > 0) writer.newPage();
      p.resetTransform();
      p.scale(scale, scale);
      p.setPen(Qt::black);
      PaintPage(p, pages[i], event, static_cast<int>(i) + 1, static_cast<int>(pages.size()), size);
    }
    if (pages.empty()) {
      // No table: one page with the title, so the file is still a PDF that says what it is.
      p.resetTransform();
      p.scale(scale, scale);
      p.setFont(Font(kTitlePx, true));
      p.drawText(QRectF(kMargin, kMargin, size.width() - 2 * kMargin, 40),
                 Qt::AlignLeft | Qt::AlignTop, event);
    }
    // An empty result is how callers learn the PDF could not be made.
    if (!p.end()) return {};
  }
  return bytes;
}

// Letters and digits are kept in lower case; any run of other characters becomes one dash, never
// at the start or the end. "Open · Speed!" gives "open-speed". Output stops once it reaches 60
// characters, and falls back when nothing is left.
std::string FileNamePart(const std::string& text, const std::string& fallback) {
  QString out;
  bool dash = false;
  for (const QChar c : QString::fromStdString(text)) {
    if (c.isLetterOrNumber()) {
      if (dash && !out.isEmpty()) out += QLatin1Char('-');
      out += c.toLower();
      dash = false;
    } else {
      dash = true;
    }
    if (out.size() >= 60) break;
  }
  return out.isEmpty() ? fallback : out.toStdString();
}

namespace {

// Only the overall kind supplies a word to file names here; the empty string also covers a kind
// outside the listed ones.
const char* TablePart(const StandingTable& t) {
  switch (t.kind) {
    case StandingKind::Overall:
      return "overall";
    case StandingKind::Discipline:
      return "";
    case StandingKind::Round:
      return "round";
  }
  return "";
}

// "<base>-<class>-<table>": the table named by its kind, discipline and, for a round, its
// number ("speed-round-2"), or the last part of its title when it has none ("Open · Speed ·
// Final" -> "speed-round-final").
std::string SheetStem(const Standings& s, const std::string& base, const StandingTable& t) {
  std::string stem = base + "-" + FileNamePart(t.group, "all") + "-";
  if (t.kind == StandingKind::Overall) return stem + TablePart(t);
  stem += FileNamePart(DisciplineName(t.discipline), "discipline");
  if (t.kind == StandingKind::Round && s.RoundNumber(t.roundId) > 0) {
    stem += "-round-" + std::to_string(s.RoundNumber(t.roundId));
  } else if (t.kind == StandingKind::Round) {
    const auto dot = t.title.rfind("\xC2\xB7");  // the middle dot between the title's parts
    // dot + 2 skips the middle dot's two bytes. The space that follows it is dropped by
    // FileNamePart.
    const std::string last = dot == std::string::npos ? t.title : t.title.substr(dot + 2);
    std::string round = FileNamePart(last, "round");
    // A part already starting with "round" is kept, so "Round 3" gives "round-3" and not
    // "round-round-3".
    if (round.rfind("round", 0) != 0) round = "round-" + round;
    stem += "-" + round;
  }
  return stem;
}

struct Target {
  std::string path;
  std::string bytes;
};

// Why `path` may not be written, or "". A link is never followed (not even one planted after
// this check: rename replaces a name, never what it points at); a folder, a device or a file
// the user made read-only is left alone.
std::string Refusal(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so a link is seen as a link. A name that does not exist yet is free to write.
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? std::string() : "Cannot write " + path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "Cannot write " + path + ": a symbolic link is in its place";
  if (!S_ISREG(st.st_mode)) return "Cannot write " + path + ": it is not a regular file";
  // Read-only means no write bit at all, or no write access for this process.
  if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
    return "Cannot write " + path + ": the file is read-only";
  }
  return {};
}

// Temporary file beside the target, complete and synced, then renamed over the name.
std::string WriteReplacing(const std::string& folder, const Target& target) {
  const std::string fail = "Cannot write " + target.path;
  // The temporary file is in the target's own folder, so the rename stays on one file system and
  // replaces the name in one step.
  std::string temp = folder + "/.standings-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail + ": " + std::strerror(errno);
  struct stat old {};
  const bool replacing = lstat(target.path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // As a new file would be made (the umask decides), or as the file it replaces was.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, replacing ? (old.st_mode & 07777) : (0666 & ~mask));
  const char* data = target.bytes.data();
  std::size_t left = target.bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // Partial writes advance the data; a write of 0 bytes counts as a failure, so the loop cannot
    // spin.
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && fsync(fd) == 0;
  // Saved before close, which may overwrite errno. When the write failed, fsync was not called, so
  // this is still the write's error.
  const int error = errno;
  ok = (close(fd) == 0) && ok;
  // On any failure the temporary file is removed, and the target keeps its old contents.
  if (!ok || rename(temp.c_str(), target.path.c_str()) != 0) {
    const int why = ok ? errno : error;
    unlink(temp.c_str());
    return fail + ": " + std::strerror(why);
  }
  return {};
}

// Syncing the folder makes the renames themselves last. A folder that cannot be opened is skipped
// without an error.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

StandingsSheetsResult WriteStandingsSheets(const Standings& standings,
                                           const std::string& eventTitle,
                                           const std::string& folderGiven,
                                           const std::string& baseName,
                                           QPageSize::PageSizeId paper) {
  StandingsSheetsResult result;
  // An empty folder means the current one. Trailing slashes go, but a lone "/" stays.
  std::string folder = folderGiven.empty() ? std::string(".") : folderGiven;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.error = "Cannot write into " + folder + ": it is not a folder";
    return result;
  }
  const std::string base = FileNamePart(baseName, "standings");

  // Each class: its overall standing first, then its disciplines and rounds as listed.
  std::vector<const StandingTable*> order;
  // The listed classes come first, then classes found only on tables, in the order their tables
  // appear.
  std::vector<std::string> groups = standings.groups;
  for (const StandingTable& t : standings.tables) {
    if (std::find(groups.begin(), groups.end(), t.group) == groups.end()) groups.push_back(t.group);
  }
  for (const std::string& g : groups) {
    for (const StandingTable& t : standings.tables) {
      if (t.group == g && t.kind == StandingKind::Overall) order.push_back(&t);
    }
    for (const StandingTable& t : standings.tables) {
      if (t.group == g && t.kind != StandingKind::Overall) order.push_back(&t);
    }
  }

  std::vector<Target> targets;
  std::set<std::string> used;
  for (const StandingTable* t : order) {
    std::string stem = SheetStem(standings, base, *t);
    // A repeated stem gets "-2", "-3" and so on. The PDF and the CSV of one table share a stem.
    for (int n = 2; used.count(stem) != 0; ++n)
      stem = SheetStem(standings, base, *t) + "-" + std::to_string(n);
    used.insert(stem);
    std::string path = folder;
    path += '/';
    path += stem;
    // One PDF per table, so each sheet numbers its own pages and picks its own orientation.
    const QByteArray pdf = StandingsPdf({t}, eventTitle, paper);
    if (pdf.isEmpty()) {
      result.error = "Cannot make the sheet " + path + ".pdf";
      return result;
    }
    targets.push_back({path + ".pdf", pdf.toStdString()});
    targets.push_back({path + ".csv", StandingTableCsv(*t)});
  }
  // Every target is checked before any is written: one refusal leaves the folder as it was.
  for (const Target& t : targets) {
    result.error = Refusal(t.path);
    if (!result.error.empty()) return result;
  }
  for (const Target& t : targets) {
    result.error = WriteReplacing(folder, t);
    // After a write fails, the files already replaced stay replaced and are listed in `written`.
    if (!result.error.empty()) break;
    result.written.push_back(t.path);
  }
  SyncFolder(folder);
  return result;
}

}  // namespace zelvora
