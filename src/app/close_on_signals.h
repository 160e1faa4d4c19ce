// SIGTERM (logout, shutdown), SIGINT (Ctrl-C) and SIGHUP (terminal gone) close the program as
// the window's close box does: settings, history file, journal retired.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace zelvora {

class CloseOnSignals : public QObject {
 public:
  // Installs the handlers; from then on each of the three signals runs `close` on the main
  // thread and ends the event loops, nested ones (an open message box) included.
  explicit CloseOnSignals(std::function<void()> close);
  // Puts the default handlers back.
  ~CloseOnSignals() override;

 private:
  void Arrived();

  std::function<void()> close_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelvora
