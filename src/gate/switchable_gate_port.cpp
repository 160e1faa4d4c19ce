#include "switchable_gate_port.h"

#include <exception>
#include <utility>

namespace zelvora {

SwitchableGatePort::SwitchableGatePort(const std::string& name, Factory make)
    : make_(std::move(make)), port_(make_(name)) {}

SwitchableGatePort::~SwitchableGatePort() {
  port_->Close();
}

void SwitchableGatePort::SetEdgeSink(EdgeSink sink) {
  edgeSink_ = std::move(sink);
  port_->SetEdgeSink(edgeSink_);
}

void SwitchableGatePort::SetStatusSink(StatusSink sink) {
  statusSink_ = std::move(sink);
  port_->SetStatusSink(statusSink_);
}

void SwitchableGatePort::Open() {
  std::exception_ptr failure;
  try {
    port_->Open();
  } catch (const GateError&) {
    failure = std::current_exception();
  }
  // The lines as the course left them: written now, or kept by a port that waits for its device
  // (a freshly opened port starts with both low).
  if (port_->IsOpen()) {
    port_->SetDTR(dtr_);
    port_->SetRTS(rts_);
  }
  if (failure) std::rethrow_exception(failure);
}

void SwitchableGatePort::SetDTR(bool on) {
  dtr_ = on;
  if (port_->IsOpen()) port_->SetDTR(on);
}

void SwitchableGatePort::SetRTS(bool on) {
  rts_ = on;
  if (port_->IsOpen()) port_->SetRTS(on);
}

void SwitchableGatePort::Choose(const std::string& name) {
  // The one before lets go of its device (its lines drop) and reports nothing more.
  port_->Close();
  port_->SetEdgeSink({});
  port_->SetStatusSink({});
  port_ = make_(name);
  port_->SetEdgeSink(edgeSink_);
  port_->SetStatusSink(statusSink_);
  Open();
}

}  // namespace zelvora
