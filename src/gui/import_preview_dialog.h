// What an import would add, shown before anything is added: the competitors read from the file
// and the lines that could not be read, with why; "Import" adds the rows, "Cancel" nothing.
#pragma once

#include <QDialog>

#include "competitor_import.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace zelvora {

class ImportPreviewDialog : public QDialog {
  Q_OBJECT
 public:
  ImportPreviewDialog(const ImportPreview& preview, const QString& fileName,
                      QWidget* parent = nullptr);

  // Controls, for the tests.
  QLabel* Summary;
  QTableWidget* Rows;     // bib, name, class, club
  QListWidget* Problems;  // "line 7: <text>: <why>"
  QPushButton* ImportButton;
  QPushButton* CancelButton;
};

}  // namespace zelvora
