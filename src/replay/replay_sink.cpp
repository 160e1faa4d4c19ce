/*
 * Turns each published run into a clip job for a ReplayWorker and passes the worker's finished
 * clips on as ClipNews. ReplaySinkOptionsOf builds the options from the settings. Impl owns those
 * options, the news sink and the worker. The constructor wires the worker's done sink to
 * Impl::Done, and clips are only cut after Start. The destructor detaches that sink before it
 * stops the worker.
 */
#include "replay_sink.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "camera_source.h"
#include "measurement.h"

namespace zelvora {

// For stem "s" and shown number 7 this gives "s_7.mkv"; the worker may still add "-2" before the
// extension when that name is taken.
std::string ClipFileName(const std::string& stem, std::int64_t shownNumber) {
  return stem + "_" + std::to_string(shownNumber) + ".mkv";
}

bool ReplaySinkOptionsOf(const SettingsForm& form, const std::string& clipFolder,
                         const std::string& clipStem, const std::string& ringFolder,
                         ReplaySinkOptions& options, std::string& error) {
  // Reset first, so on failure `options` holds only the clip folder and stem and nothing from an
  // earlier call.
  options = {};
  options.clipFolder = clipFolder;
  options.clipStem = clipStem;
  if (clipStem.empty() || ringFolder.empty()) {
    error = "Replay: no folder for the camera's recording";
    return false;
  }
  CameraSource source;
  std::string why;
  // The camera lookup's own reason is put into `error`, and the program carries on timing without
  // clips.
  if (!CameraSourceOf(CameraChoice{form.replayDevice, form.replayMode, form.replayPipeline}, source,
                      why)) {
    error = "Replay: " + why + " - no clips, timing goes on";
    return false;
  }
  ReplayWorkerOptions& worker = options.worker;
  worker.recorder.source = source.description;
  worker.recorder.sourceGivesJpeg = source.givesJpeg;
  worker.recorder.folder = ringFolder;
  worker.recorder.cameraDelayMs = form.replayCameraDelayMs.position;
  worker.cameraName = source.name;
  worker.clipFolder = clipFolder;
  worker.preRollMs = form.replayPreRollMs.position;
  worker.postRollMs = form.replayPostRollMs.position;
  // The ring must still hold a run's first frames when its post-roll ends, however long the
  // run may last: pre-roll, the longest run, post-roll and a margin for the cut.
  const std::int64_t longestClipMs =
      worker.preRollMs + std::int64_t{form.maxTime.position} * 1000 + worker.postRollMs + 2'000;
  worker.recorder.keepMs =
      std::max(std::int64_t{form.replayBufferSeconds.position} * 1000, longestClipMs);
  return true;
}

namespace {

// "a/b/c.mkv" gives "c.mkv"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct ReplaySink::Impl {
  // `worker` is built from the `options` member already moved in, which works only because
  // `options` is declared before `worker`.
  explicit Impl(ReplaySinkOptions o) : options(std::move(o)), worker(options.worker) {}

  // On the worker's thread, under the lock, so that a news sink being replaced is never
  // called after the replacement returns.
  void Done(const ClipDone& done) {
    // The file name is taken from the path the worker actually wrote, which can carry a "-n"
    // suffix, and only for a clip that was made.
    ClipNews news;
    news.number = done.number;
    news.ok = done.ok;
    news.error = done.error;
    if (done.ok) news.fileName = BaseName(done.path);
    // Held during the call, so SetClipNewsSink waits for a running call to finish.
    std::lock_guard lock(newsMutex);
    if (newsSink) newsSink(news);
  }

  std::string PathOf(const TMeasurement& m) const {
    // With folder "/h" or "/h/" the path is "/h/s_7.mkv"; with no folder the bare name is used,
    // relative to the working directory.
    std::string name = ClipFileName(options.clipStem, ShownNumber(m));
    if (options.clipFolder.empty()) return name;
    return options.clipFolder.back() == '/' ? options.clipFolder + name
                                            : options.clipFolder + "/" + name;
  }

  ReplaySinkOptions options;
  std::mutex newsMutex;
  std::function<void(const ClipNews&)> newsSink;
  ReplayWorker worker;  // last: its thread ends before the news sink goes
};

ReplaySink::ReplaySink(ReplaySinkOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  // The raw Impl pointer stays valid because the destructor clears this sink and stops the worker
  // before impl_ is freed.
  impl_->worker.SetDoneSink([impl = impl_.get()](const ClipDone& done) { impl->Done(done); });
}

ReplaySink::~ReplaySink() {
  // Cleared before Stop: jobs the stopping thread still reports then reach no news sink, and no
  // call runs into Impl after this returns.
  impl_->worker.SetDoneSink({});
  impl_->worker.Stop();
}

void ReplaySink::Start() {
  impl_->worker.Start();
}

ReplayWorker& ReplaySink::Worker() {
  return impl_->worker;
}

void ReplaySink::Publish(const TMeasurement& m, const std::string& text) {
  (void)text;
  // A run recovered or adopted from elsewhere has no edges on this clock.
  if (m.EntryNs() == 0 || m.ExitNs() == 0) return;
  ClipJob job;
  // The job carries GetNumber(), while the file name uses ShownNumber(m).
  job.number = m.GetNumber();
  job.entryNs = m.EntryNs();
  job.exitNs = m.ExitNs();
  job.path = impl_->PathOf(m);
  // Returns at once; past 64 waiting jobs, the oldest is reported as dropped.
  impl_->worker.Submit(std::move(job));
}

std::string ReplaySink::StatusText() const {
  return impl_->worker.StatusText();
}

std::string ReplaySink::ShortText() const {
  return impl_->worker.Recording() ? "Camera: recording" : "Camera: not recording";
}

void ReplaySink::SetChangeSink(std::function<void()> sink) {
  impl_->worker.SetChangeSink(std::move(sink));
}

void ReplaySink::SetClipNewsSink(std::function<void(const ClipNews&)> sink) {
  std::lock_guard lock(impl_->newsMutex);
  impl_->newsSink = std::move(sink);
}

}  // namespace zelvora
