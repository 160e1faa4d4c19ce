/*
 * Fills the port combo box with the serial devices found under devRoot, their adapters read with
 * sysfsRoot, and then the simulated gate. It refills the box when a watched device folder changes,
 * once 300 ms have passed since the last change. Each entry carries the bare device path as item
 * data: Value reads it back and Show selects by it, and a path matching no entry stays as edit
 * text. chosen is emitted for a picked entry, or for typed text once editing finishes.
 */
#include "port_choices.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <utility>

#include "gate_adapter.h"
#include "gate_port_summary.h"
#include "serial_adapter.h"

namespace zelvora {

PortChoices::PortChoices(QComboBox* box, std::string devRoot, std::string sysfsRoot)
    : QObject(box), box_(box), devRoot_(std::move(devRoot)), sysfsRoot_(std::move(sysfsRoot)) {
  settle_.setSingleShot(true);
  settle_.setInterval(300);
  connect(&settle_, &QTimer::timeout, this, &PortChoices::Rescan);
  // Every change restarts the single-shot timer, so a burst of changes ends in one Rescan.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
  connect(box_, &QComboBox::activated, this, [this] {
    typed_ = false;
    emit chosen();
  });
  if (QLineEdit* edit = box_->lineEdit()) {
    // Each keystroke is not a choice: the path counts once it is confirmed.
    connect(edit, &QLineEdit::textEdited, this, [this] { typed_ = true; });
    connect(edit, &QLineEdit::editingFinished, this, [this] {
      // editingFinished also comes when the field just loses focus; typed_ lets only a real edit
      // count, and std::exchange resets it for the next one.
      if (std::exchange(typed_, false)) emit chosen();
    });
  }
  Rescan();
}

void PortChoices::Watch() {
  // The by-id folder comes and goes with the first and last USB adapter.
  const QStringList wanted = {QString::fromStdString(devRoot_),
                              QString::fromStdString(devRoot_ + "/serial/by-id")};
  for (const QString& dir : wanted) {
    // A folder missing now is tried again on the next Rescan; one already watched is not added
    // twice.
    if (!watcher_.directories().contains(dir) && QDir(dir).exists()) watcher_.addPath(dir);
  }
}

void PortChoices::Rescan() {
  Watch();
  const QString shown = Value(box_);
  // Signals stay blocked while the list is rebuilt, so clearing and refilling the box reports no
  // change to its listeners; the previous blocking state is restored afterwards.
  const bool blocked = box_->blockSignals(true);
  box_->clear();
  for (const SerialPortEntry& port : ListSerialPorts(devRoot_, sysfsRoot_)) {
    box_->addItem(QString::fromStdString(PortChoiceText(port.path, port.adapter)),
                  QString::fromStdString(port.path));
  }
  box_->addItem(QString::fromLatin1(kSimulatedGatePort), QString::fromLatin1(kSimulatedGatePort));
  Show(box_, shown);
  box_->blockSignals(blocked);
}

QString PortChoices::Value(const QComboBox* box) {
  QString text = box->currentText();
  const int i = box->findText(text, Qt::MatchExactly);
  if (i >= 0 && box->itemData(i).isValid()) return box->itemData(i).toString();
  return text;
}

void PortChoices::Show(QComboBox* box, const QString& path) {
  const int i = box->findData(path);
  if (i >= 0 && !path.isEmpty()) {
    box->setCurrentIndex(i);
  } else {
    box->setCurrentIndex(-1);
    box->setEditText(path);
  }
}

}  // namespace zelvora
