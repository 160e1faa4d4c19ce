// The day's runs: one store, the course's list on the GUI thread, and immutable snapshots of it
// for readers on other threads (the live results server). No reader keeps a copy of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "measurement.h"

namespace zelvora {

// The runs where the course keeps them, oldest first; read on the thread that records them. A
// run keeps its address and nothing is removed while the program runs.
using RunStore = std::vector<std::unique_ptr<TMeasurement>>;

// The runs as readers were last told of them, oldest first. Never changes under its holder, so
// any thread may read it; a run's copy is shared with every later snapshot until it changes.
class RunSnapshot {
 public:
  using Run = std::shared_ptr<const TMeasurement>;

  const std::vector<Run>& Runs() const { return runs_; }

 private:
  friend class RunSnapshots;
  std::vector<Run> runs_;
};

// Takes the snapshots, on the store's thread: after each change it is told of, the store as it
// stands, copying only the runs that changed or came since the previous snapshot.
class RunSnapshots {
 public:
  RunSnapshots() = default;
  explicit RunSnapshots(const RunStore& store) : store_(&store) {}

  // `changed` (a run of the store) is new or took a penalty or a remark; returns the snapshot
  // now, and the run's copy in it (a copy of its own when `changed` is no run of the store).
  struct Taken {
    std::shared_ptr<const RunSnapshot> snapshot;
    RunSnapshot::Run run;
  };
  Taken Changed(const TMeasurement& changed);
  // The latest snapshot; empty before the first change.
  const std::shared_ptr<const RunSnapshot>& Latest() const { return latest_; }

 private:
  const RunStore* store_ = nullptr;
  std::shared_ptr<const RunSnapshot> latest_ = std::make_shared<const RunSnapshot>();
};

}  // namespace zelvora
