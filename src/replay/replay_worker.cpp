#include "replay_worker.h"

#include <sys/statvfs.h>

namespace zelvora {

std::optional<std::uint64_t> SystemDiskSpace::FreeBytes(const std::string& folder) const {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

// TODO(engine): stubs of the contract.
struct ReplayWorker::Impl {
  ReplayWorkerOptions options;
};

ReplayWorker::ReplayWorker(ReplayWorkerOptions options)
    : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {}
ReplayWorker::~ReplayWorker() {
  Stop();
}
void ReplayWorker::Start() {}
void ReplayWorker::Stop() {}
void ReplayWorker::Submit(ClipJob job) {
  (void)job;
}
void ReplayWorker::SetDoneSink(std::function<void(const ClipDone&)> sink) {
  (void)sink;
}
std::string ReplayWorker::StatusText() const {
  return "Camera: not built yet";
}
bool ReplayWorker::Recording() const {
  return false;
}
void ReplayWorker::SetChangeSink(std::function<void()> sink) {
  (void)sink;
}
bool ReplayWorker::SetSourceProperty(const std::string& element, const std::string& property,
                                     const std::string& value) {
  (void)element;
  (void)property;
  (void)value;
  return false;
}

}  // namespace zelvora
