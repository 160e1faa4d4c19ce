/*
 * Shows operator messages in Qt message boxes parented to the active window and titled from the
 * executable's path. Error texts pass through ErrorBoxText first; plain messages are shown as
 * given.
 */
#include "error_box.h"

#include <QApplication>
#include <QMessageBox>

namespace zelvora {

namespace {
QString Title() {
  return QString::fromStdString(
      ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}
}  // namespace

std::string ErrorBoxText(const std::string& message) {
  // "Port lost" becomes "Port lost."; "Done." and text ending in ")" (which sorts below ".") stay
  // as they are.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void MessageBoxReporter::ShowErrorBox(const std::string& message) {
  QMessageBox::critical(QApplication::activeWindow(), Title(),
                        QString::fromLocal8Bit(ErrorBoxText(message).c_str()), QMessageBox::Ok);
}

void MessageBoxReporter::ShowErrorNotice(const std::string& message) {
  auto* box = new QMessageBox(QMessageBox::Critical, Title(),
                              QString::fromLocal8Bit(ErrorBoxText(message).c_str()),
                              QMessageBox::Ok, QApplication::activeWindow());
  // Deleted when closed and not modal, so show returns at once.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void MessageBoxReporter::ShowMessageBox(const std::string& message) {
  QMessageBox box(QMessageBox::NoIcon, Title(), QString::fromLocal8Bit(message.c_str()),
                  QMessageBox::Ok, QApplication::activeWindow());
  // Waits for OK in a nested event loop.
  box.exec();
}

}  // namespace zelvora
