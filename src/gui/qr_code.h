// A QR code of a short text (the live results' address), drawn square and crisp at any size.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

namespace zelvora {

// The code's modules, row by row (true: dark), without the quiet zone; empty when the text
// cannot be encoded.
std::vector<std::vector<bool>> QrModules(const QString& text);

class QrCodeView final : public QWidget {
 public:
  explicit QrCodeView(QWidget* parent = nullptr) : QWidget(parent) {}
  void setText(const QString& text);
  QString text() const { return text_; }
  const std::vector<std::vector<bool>>& modules() const { return modules_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::vector<std::vector<bool>> modules_;
};

}  // namespace zelvora
