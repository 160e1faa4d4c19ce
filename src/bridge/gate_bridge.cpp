#include "gate_bridge.h"

#include <QMetaObject>

namespace zelvora {

GateBridge::GateBridge(QObject* parent) : QObject(parent) {
  qRegisterMetaType<zelvora::GateEdge>();
  qRegisterMetaType<zelvora::GateStatus>();
}

void GateBridge::Attach(GatePort& port) {
  port.SetEdgeSink([this](const GateEdge& edge) { PostEdge(edge); });
  port.SetStatusSink([this](const GateStatus& status) { PostStatus(status); });
}

void GateBridge::PostEdge(const GateEdge& edge) {
  Post(edge);
}
void GateBridge::PostStatus(const GateStatus& status) {
  Post(status);
}

void GateBridge::Post(Report report) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(report));
    wake = !wakePosted_;
    wakePosted_ = true;
  }
  // One posted call drains everything queued meanwhile; posting never waits for the receiver.
  if (wake) QMetaObject::invokeMethod(this, &GateBridge::Deliver, Qt::QueuedConnection);
}

void GateBridge::Flush() {
  DeliverUpTo(SIZE_MAX);
}

void GateBridge::Deliver() {
  std::size_t batch = 0;
  {
    std::lock_guard lock(mutex_);
    batch = queue_.size();
  }
  DeliverUpTo(batch);
}

void GateBridge::DeliverUpTo(std::size_t budget) {
  // Take one report at a time and hold the lock only to take it, so the watcher never waits
  // for a handler. The wake stays posted until the queue is empty: a handler that runs a nested
  // event loop (a modal box) does not get the following reports there, they wait for it to
  // return and then come out in order.
  for (; budget > 0; --budget) {
    Report report;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      report = std::move(queue_.front());
      queue_.pop_front();
    }
    if (const auto* edge = std::get_if<GateEdge>(&report)) {
      emit edgeArrived(*edge);
    } else {
      emit statusChanged(std::get<GateStatus>(report));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      wakePosted_ = false;
      return;
    }
  }
  // What came during this turn waits behind the events posted meanwhile (input, paint, bus).
  QMetaObject::invokeMethod(this, &GateBridge::Deliver, Qt::QueuedConnection);
}

}  // namespace zelvora
