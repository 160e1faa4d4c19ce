#include "qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace zelvora {

std::vector<std::vector<bool>> QrModules(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  if (utf8.isEmpty()) return {};
  // Level M: a phone still reads it off a screen with glare or at an angle.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return {};
  const int n = code->width;
  std::vector<std::vector<bool>> rows(n, std::vector<bool>(n));
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) rows[y][x] = (code->data[y * n + x] & 1) != 0;
  }
  return rows;
}

void QrCodeView::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  modules_ = QrModules(text);
  update();
}

void QrCodeView::paintEvent(QPaintEvent* event) {
  (void)event;
  if (modules_.empty()) return;
  QPainter p(this);
  // Four modules of quiet zone around the code, whole pixels per module so that no edge blurs.
  const int n = static_cast<int>(modules_.size());
  const int side = std::min(width(), height());
  const int module = std::max(1, side / (n + 8));
  const int origin = (side - module * n) / 2;
  p.fillRect(0, 0, side, side, Qt::white);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (modules_[y][x])
        p.fillRect(origin + x * module, origin + y * module, module, module, Qt::black);
    }
  }
}

}  // namespace zelvora
