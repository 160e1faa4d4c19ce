// A round signal lamp: red while its line is on.
#pragma once

#include <QWidget>

namespace zelvora {

class Lamp : public QWidget {
  Q_OBJECT
 public:
  explicit Lamp(QWidget* parent = nullptr) : QWidget(parent) {}
  void setLit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
  }
  bool isLit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool lit_ = false;
};

}  // namespace zelvora
