// What the monitor's window shows, as a test reads it.
#pragma once

#include <QLabel>
#include <QString>

#include "monitor_window.h"

namespace zelvora::test {

// The text of the window's label of that object name; "<hidden>" while it is not shown.
inline QString Shown(const MonitorWindow& w, const char* label) {
  const auto* l = w.findChild<QLabel*>(QLatin1String(label));
  return l && l->isVisibleTo(&w) ? l->text() : QStringLiteral("<hidden>");
}

}  // namespace zelvora::test
