// Hands the gate port's reports from its watcher thread to the GUI thread, in order.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <variant>

#include "gate_port.h"

Q_DECLARE_METATYPE(zelvora::GateEdge)
Q_DECLARE_METATYPE(zelvora::GateStatus)

namespace zelvora {

// The watcher only queues a report and posts a wake-up; it never waits for the GUI thread, so a
// busy window cannot delay the next edge's timestamp. The GUI thread then emits one signal per
// report, in the order the port gave them, taking in each turn of its event loop only what had
// come by the turn's start: a storm of edges gets batches between the window's other events.
class GateBridge : public QObject {
  Q_OBJECT

 public:
  explicit GateBridge(QObject* parent = nullptr);

  // Routes the port's edge and status sinks into this bridge. Call before port.Open(); the
  // bridge must outlive the port's watcher (close the port first).
  void Attach(GatePort& port);

  // Callable from any thread.
  void PostEdge(const GateEdge& edge);
  void PostStatus(const GateStatus& status);

  // Delivers every report queued so far, at once (GUI thread; the close takes the edges that
  // came before it).
  void Flush();

 signals:
  // Emitted on the bridge's thread (the GUI thread), one per report.
  void edgeArrived(const zelvora::GateEdge& edge);
  void statusChanged(const zelvora::GateStatus& status);

 private:
  using Report = std::variant<GateEdge, GateStatus>;
  void Post(Report report);
  void Deliver();
  void DeliverUpTo(std::size_t budget);

  std::mutex mutex_;
  std::deque<Report> queue_;
  bool wakePosted_ = false;
};

}  // namespace zelvora
