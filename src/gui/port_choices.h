// The Settings page's port drop-down: every serial device with the adapter behind it
// ("/dev/ttyUSB0: FT232R USB UART (ftdi_sio)"), kept up to date as adapters are plugged in and
// out. What is stored is the device path alone. A device picked from the list, or typed and
// confirmed, is told as chosen.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <string>

class QComboBox;

namespace zelvora {

class PortChoices : public QObject {
  Q_OBJECT
 public:
  // devRoot and sysfsRoot are /dev and /sys but for tests.
  PortChoices(QComboBox* box, std::string devRoot, std::string sysfsRoot);

  // Lists the devices anew, keeping what the box shows.
  void Rescan();

  // The device path the box stands for: an entry's path, or the text as typed.
  static QString Value(const QComboBox* box);
  // Shows `path`: its entry when listed, else the path as text.
  static void Show(QComboBox* box, const QString& path);

 signals:
  // The user picked an entry, or typed a path and pressed Enter or left the field; Value() is
  // the device. Nothing from code is a choice.
  void chosen();

 private:
  void Watch();

  QComboBox* box_;
  std::string devRoot_;
  std::string sysfsRoot_;
  QFileSystemWatcher watcher_;
  // udev makes the node, the sysfs entries and the by-id links one after another: look once
  // they have settled.
  QTimer settle_;
  bool typed_ = false;  // typed since the last choice
};

}  // namespace zelvora
