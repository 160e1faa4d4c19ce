#include "error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <cctype>

#include "program_name.h"

namespace zelvora {

namespace {
ErrorBoxHook& Hook() {
  static ErrorBoxHook hook;
  return hook;
}

std::string Title() {
  return ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
}
}  // namespace

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void SetErrorBoxHook(ErrorBoxHook hook) {
  Hook() = std::move(hook);
}

void ShowErrorBox(const std::string& message) {
  const std::string text = ErrorBoxText(message);
  if (Hook()) {
    Hook()(Title(), text);
    return;
  }
  QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(Title()),
                        QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok);
}

void ShowErrorNotice(const std::string& message) {
  const std::string text = ErrorBoxText(message);
  if (Hook()) {
    Hook()(Title(), text);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(Title()),
                              QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok,
                              QApplication::activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void ShowMessageBox(const std::string& message) {
  if (Hook()) {
    Hook()(Title(), message);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Title()),
                  QString::fromLocal8Bit(message.c_str()), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

}  // namespace zelvora
