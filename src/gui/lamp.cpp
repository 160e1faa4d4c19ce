/*
 * Draws the lamp as a circle inset 3 px in its widget, bright red when lit, dark red otherwise.
 */
#include "lamp.h"

#include <QPainter>

namespace zelvora {

void Lamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
  p.setPen(QPen(Qt::darkGray, 1));
  p.setBrush(lit_ ? QColor(255, 0, 0) : QColor(96, 0, 0));
  p.drawEllipse(r);
}

}  // namespace zelvora
