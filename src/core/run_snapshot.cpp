#include "run_snapshot.h"

namespace zelvora {

RunSnapshots::Taken RunSnapshots::Changed(const TMeasurement& changed) {
  auto next = std::make_shared<RunSnapshot>();
  next->runs_ = latest_->runs_;  // shares every copy; only the changed and new runs are made
  RunSnapshot::Run run;
  if (store_) {
    const RunStore& store = *store_;
    // A run's number is its place in the store; looked for by address, as that is what it is.
    std::size_t at = static_cast<std::size_t>(changed.GetNumber());
    if (at >= store.size() || store[at].get() != &changed) {
      at = store.size();
      for (std::size_t i = store.size(); i-- > 0;) {
        if (store[i].get() == &changed) {
          at = i;
          break;
        }
      }
    }
    auto& runs = next->runs_;
    if (runs.size() > store.size()) runs.resize(store.size());
    for (std::size_t i = runs.size(); i < store.size(); ++i) {
      runs.push_back(std::make_shared<const TMeasurement>(*store[i]));
    }
    if (at < store.size()) {
      // New runs were copied just now; a run told of again gets a copy of its own.
      if (at < latest_->runs_.size()) runs[at] = std::make_shared<const TMeasurement>(changed);
      run = runs[at];
    }
  }
  if (!run) run = std::make_shared<const TMeasurement>(changed);
  latest_ = std::move(next);
  return {latest_, std::move(run)};
}

}  // namespace zelvora
