// A gate port without hardware: the course is worked with the "ENTRY"/"EXIT" boxes only.
#pragma once

#include <atomic>
#include <string>

#include "gate_port.h"

namespace zelvora {

class SimulatedGatePort final : public GatePort {
 public:
  void SetEdgeSink(EdgeSink) override {}
  void SetStatusSink(StatusSink sink) override { statusSink_ = std::move(sink); }
  void Open() override;
  bool IsOpen() const override { return open_; }
  void SetDTR(bool on) override;
  void SetRTS(bool on) override;
  void Close() override { open_ = false; }
  std::string Name() const override { return "simulated"; }

  // What the lines would carry, for tests of the window.
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }

 private:
  StatusSink statusSink_;
  std::atomic<bool> open_{false};
  std::atomic<bool> dtr_{false};
  std::atomic<bool> rts_{false};
};

}  // namespace zelvora
