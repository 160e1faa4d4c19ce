// A gate port that passes everything to another one; tests and benchmarks derive from it to
// look at what goes by.
#pragma once

#include <utility>

#include "gate_port.h"

namespace zelvora::test {

class ForwardingGatePort : public GatePort {
 public:
  explicit ForwardingGatePort(GatePort& port) : port_(port) {}
  void SetEdgeSink(EdgeSink sink) override { port_.SetEdgeSink(std::move(sink)); }
  void SetStatusSink(StatusSink sink) override { port_.SetStatusSink(std::move(sink)); }
  void Open() override { port_.Open(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  void SetDTR(bool on) override { port_.SetDTR(on); }
  void SetRTS(bool on) override { port_.SetRTS(on); }
  void Close() override { port_.Close(); }
  std::string Name() const override { return port_.Name(); }

 protected:
  GatePort& port_;
};

}  // namespace zelvora::test
