#include "replay_sink.h"

namespace zelvora {

std::string ClipFileName(const std::string& stem, std::int64_t shownNumber) {
  return stem + "_" + std::to_string(shownNumber) + ".mkv";
}

// TODO(plumbing): stubs of the contract.
bool ReplaySinkOptionsOf(const SettingsForm& form, const std::string& clipFolder,
                         const std::string& clipStem, const std::string& ringFolder,
                         ReplaySinkOptions& options, std::string& error) {
  (void)form;
  (void)ringFolder;
  options = {};
  options.clipFolder = clipFolder;
  options.clipStem = clipStem;
  error = "not built yet";
  return false;
}

struct ReplaySink::Impl {
  explicit Impl(ReplaySinkOptions o) : options(std::move(o)), worker(options.worker) {}
  ReplaySinkOptions options;
  ReplayWorker worker;
};

ReplaySink::ReplaySink(ReplaySinkOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
ReplaySink::~ReplaySink() = default;
void ReplaySink::Start() {}
ReplayWorker& ReplaySink::Worker() {
  return impl_->worker;
}
void ReplaySink::Publish(const TMeasurement& m, const std::string& text) {
  (void)m;
  (void)text;
}
std::string ReplaySink::StatusText() const {
  return impl_->worker.StatusText();
}
std::string ReplaySink::ShortText() const {
  return {};
}
void ReplaySink::SetChangeSink(std::function<void()> sink) {
  impl_->worker.SetChangeSink(std::move(sink));
}
void ReplaySink::SetClipNewsSink(std::function<void(const ClipNews&)> sink) {
  (void)sink;
}

}  // namespace zelvora
