// The measurement list's cells, read from the course's runs: newest first, row 0 the newest.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <string>

#include "course.h"
#include "datetime.h"

namespace zelvora {

class MeasurementModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kRemarkColumn = 6;

  MeasurementModel(const Course& course, LocaleSeparators seps, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  // The view's word that an edit is done (Enter, the editor left or closed).
  bool submit() override;

  // New runs are inserted at the top, so that the rows already there, and an editor open on
  // one of them, move down with their runs; then every row is rewritten from the runs.
  void displayAll();

  // Called with the grid's row (1 = newest) on every change of the edited text.
  std::function<void(int row, const std::string& text)> remarkEdited;
  // Called when the edit is done.
  std::function<void()> remarkDone;

 private:
  QString cell(const TMeasurement& m, int column) const;

  const Course& course_;
  LocaleSeparators seps_;
  int rows_ = 1;            // the grid keeps one empty row before the first run
  QString emptyRowRemark_;  // text typed into that empty row; it lives in the grid only
};

}  // namespace zelvora
