// A sound on each gate edge in the gate check, so that one person at a gate hears it trigger:
// one sound for the entry gate, another for the exit gate.
#pragma once

#include <memory>
#include <string>

#include "gate_port.h"

namespace zelvora {

class EdgeSound {
 public:
  virtual ~EdgeSound() = default;
  // Prepares the sound output; "" when ready, else why there is no sound.
  virtual std::string Open() = 0;
  // Starts the line's sound and returns at once.
  virtual void Play(GateLine line) = 0;
};

// The desktop's event sounds (libcanberra, freedesktop sound theme); a sound that always says
// why there is none when the program was built without it.
std::unique_ptr<EdgeSound> MakeDesktopEdgeSound();

}  // namespace zelvora
