// The gate port in use, which the operator may change while the program runs: the course, the
// window and the bridge keep this one object while the port behind it is replaced.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gate_port.h"

namespace zelvora {

class SwitchableGatePort final : public GatePort, public GatePortChooser {
 public:
  // Makes the port for a name ("simulated" or a device), closed.
  using Factory = std::function<std::unique_ptr<GatePort>(const std::string& name)>;

  // `name` is the port in use until another is chosen; nothing is opened yet.
  SwitchableGatePort(const std::string& name, Factory make);
  ~SwitchableGatePort() override;
  SwitchableGatePort(const SwitchableGatePort&) = delete;
  SwitchableGatePort& operator=(const SwitchableGatePort&) = delete;

  // Kept for every port in use from now on. The GUI thread's, as the choice is.
  void SetEdgeSink(EdgeSink sink) override;
  void SetStatusSink(StatusSink sink) override;

  // Opens the port in use and gives it the lines as last written.
  void Open() override;
  bool IsOpen() const override { return port_->IsOpen(); }
  // The course's wish, written to the port while it is open (or waits for its device) and
  // given to each port chosen later. A port not open takes nothing and refuses nothing.
  void SetDTR(bool on) override;
  void SetRTS(bool on) override;
  void Close() override { port_->Close(); }
  std::string Name() const override { return port_->Name(); }

  void Choose(const std::string& name) override;

 private:
  Factory make_;
  std::unique_ptr<GatePort> port_;
  EdgeSink edgeSink_;
  StatusSink statusSink_;
  bool dtr_ = false;
  bool rts_ = false;
};

}  // namespace zelvora
