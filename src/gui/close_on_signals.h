// SIGTERM (logout, shutdown), SIGINT (Ctrl-C) and SIGHUP (terminal gone) close the window as
// its close box does: settings, history file, journal retired.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace zelvora {

class CloseOnSignals : public QObject {
 public:
  // Installs the handlers; from then on each of the three signals closes `window` on the GUI
  // thread and ends the event loops, nested ones (an open message box) included.
  explicit CloseOnSignals(QWidget& window);
  // Puts the default handlers back.
  ~CloseOnSignals() override;

 private:
  void Arrived();

  QWidget& window_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelvora
