/*
 * Shows an ImportPreview before anything is imported: a summary with the file name and both
 * counts, a read-only table of the rows to add, a list of the lines that failed, and Import and
 * Cancel buttons. Import accepts the dialog and Cancel rejects it. The dialog itself adds nothing;
 * whoever runs it acts on the result.
 */
#include "import_preview_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "competitors.h"

namespace zelvora {

namespace {

// Text read from the file goes through ToDisplayUtf8 before it is shown.
QString Text(const std::string& utf8) {
  return QString::fromStdString(ToDisplayUtf8(utf8));
}

}  // namespace

ImportPreviewDialog::ImportPreviewDialog(const ImportPreview& preview, const QString& fileName,
                                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Import competitors"));
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  // Both counts are made `int` once, for the Qt calls and the summary.
  const auto rows = static_cast<int>(preview.rows.size());
  const auto problems = static_cast<int>(preview.problems.size());
  Summary = new QLabel(QStringLiteral("%1: %2 competitor(s) to import, %3 line(s) cannot be read")
                           .arg(fileName)
                           .arg(rows)
                           .arg(problems),
                       this);
  Summary->setWordWrap(true);
  layout->addWidget(Summary);

  Rows = new QTableWidget(rows, 4, this);
  Rows->setHorizontalHeaderLabels({QStringLiteral("Bib"), QStringLiteral("Name"),
                                   QStringLiteral("Class"), QStringLiteral("Club")});
  Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Rows->horizontalHeader()->setStretchLastSection(true);
  Rows->verticalHeader()->hide();
  for (int r = 0; r < rows; ++r) {
    const CompetitorRow& row = preview.rows[static_cast<std::size_t>(r)];
    int c = 0;
    // Columns in header order; the row's `group` is shown under "Class".
    for (const std::string* text : {&row.bib, &row.name, &row.group, &row.club}) {
      Rows->setItem(r, c++, new QTableWidgetItem(Text(*text)));
    }
  }
  // Stretch 3 against the problem list's 1 gives the table three quarters of the spare height.
  layout->addWidget(Rows, 3);

  layout->addWidget(new QLabel(QStringLiteral("Lines that cannot be read (not imported):"), this));
  Problems = new QListWidget(this);
  for (const ImportProblem& p : preview.problems) {
    Problems->addItem(QStringLiteral("line %1: %2: %3").arg(p.line).arg(Text(p.text), Text(p.why)));
  }
  layout->addWidget(Problems, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ImportButton = new QPushButton(QStringLiteral("Import"), this);
  ImportButton->setEnabled(rows > 0);  // nothing to add: only Cancel
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(ImportButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  connect(ImportButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // With nothing to import, Cancel is the default button, so Enter cancels rather than pressing
  // the disabled Import.
  CancelButton->setDefault(rows == 0);
}

}  // namespace zelvora
