/*
 * Runs a thread that owns a RollingRecorder. The thread makes the ring folder private, starts the
 * camera, cuts a clip for each submitted ClipJob and reports each outcome through the done sink.
 * After a fault it stops the camera and tries to start it again every two seconds. Other threads
 * only touch the job queues and status fields under Impl::mutex, while the done and change sinks
 * have their own recursive mutexes so they can be swapped during a call. Stop sets `stopping`,
 * interrupts a waiting cut and joins the thread, which reports every unfinished job before it
 * stops the recorder.
 */
#include "replay_worker.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

namespace zelvora {

std::optional<std::uint64_t> SystemDiskSpace::FreeBytes(const std::string& folder) const {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // Counts blocks free to unprivileged users; nullopt when statvfs fails, and Process then skips
  // its space check.
  return std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
// When a 65th job arrives, the oldest waiting job is moved to `dropped`.
constexpr std::size_t kMaxPendingJobs = 64;
constexpr auto kRetryAfter = std::chrono::seconds(2);
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Room left beside a clip, so the history and the journal still fit.
constexpr std::uint64_t kDiskReserve = 64 * kMiB;
// Before the ring has closed a file, a clip's size per second is guessed as 720p60 JPEG's.
constexpr std::uint64_t kGuessedBytesPerSecond = 6 * kMiB;
constexpr int kMaxNameTries = 1'000;
constexpr const char* kDroppedText = "too many clips waiting: this run's was dropped";

// Process compares job edges against this, so they are taken as being on the same monotonic clock.
std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string ClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  // "HH:MM:SS" plus its terminator is 9 bytes, well within 16.
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // Any lstat failure other than ENOENT, such as a denied permission, counts as taken; lstat also
  // counts a dangling link.
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// `path`, or the first of `<base>-2.mkv`, `<base>-3.mkv`... from the `from`th on that names
// nothing yet (nor a cut's temporary file): a clip never replaces a file. `from` is left at the
// number taken.
std::string FreeName(const std::string& path, int& from) {
  const std::string ext = ".mkv";
  // "/h/s_7.mkv" with `from` 1 tries "/h/s_7.mkv", then "/h/s_7-2.mkv" and so on; a path without
  // ".mkv" gets the suffix at its end. Empty after 1000 taken names.
  const bool hasExt = path.size() > ext.size() && path.ends_with(ext);
  const std::string base = hasExt ? path.substr(0, path.size() - ext.size()) : path;
  const std::string tail = hasExt ? ext : "";
  for (int n = from; n < from + kMaxNameTries; ++n) {
    std::string name = path;
    if (n > 1) {
      name = base;
      name += "-";
      name += std::to_string(n);
      name += tail;
    }
    if (!Exists(name) && !Exists(name + ".part")) {
      from = n;
      return name;
    }
  }
  return {};
}

std::string Dirname(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/h/s.mkv" gives "/h", "/s.mkv" gives "/", and "s.mkv" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

struct ReplayWorker::Impl {
  ReplayWorkerOptions options;
  SystemDiskSpace systemDisk;
  // Built from `options.recorder`, so `options` must stay declared first.
  RollingRecorder recorder;
  std::mutex recorderMutex;  // its start and stop against SetSourceProperty
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<ClipJob> jobs;
  std::deque<ClipJob> dropped;  // pushed out of a full queue, still to be told
  bool running = false;         // the thread is there
  bool stopping = false;
  bool recording = false;
  bool faultSeen = false;
  std::string state;            // the status line
  bool plainRecording = false;  // it says "recording": the clip count follows
  int clips = 0;
  // Grows with each processed job, failed ones too; the next StartCamera widens the ring to match.
  std::int64_t longestRunNs = 0;
  std::thread thread;

  // Recursive, so a sink that calls SetDoneSink on this same thread does not deadlock.
  std::recursive_mutex doneMutex;  // held while the done sink runs
  std::function<void(const ClipDone&)> doneSink;
  std::recursive_mutex changeMutex;
  std::function<void()> changeSink;

  explicit Impl(ReplayWorkerOptions o) : options(std::move(o)), recorder(options.recorder) {}

  const DiskSpace& Disk() const {
    // `options.disk` is not owned and must outlive the worker.
    return options.disk != nullptr ? *options.disk : static_cast<const DiskSpace&>(systemDisk);
  }

  // The change sink is called after the lock is released, so it may call StatusText, which takes
  // the same non-recursive mutex.
  void SetState(std::string text, bool isRecording, bool plain = false) {
    {
      const std::lock_guard lock(mutex);
      state = std::move(text);
      recording = isRecording;
      plainRecording = plain;
    }
    Changed();
  }

  void Changed() {
    const std::lock_guard lock(changeMutex);
    if (changeSink) changeSink();
  }

  void Done(const ClipDone& done) {
    const std::lock_guard lock(doneMutex);
    if (doneSink) doneSink(done);
  }

  std::string Failed(const std::string& reason) const {
    return "Camera: " + options.cameraName + " - " + reason + " - clips stopped, timing goes on";
  }

  // The ring's folder is ours alone: a folder (not a link), mode 0700.
  bool PrepareRing(std::string& error) const {
    const std::string& folder = options.recorder.folder;
    // EEXIST is accepted, and then lstat checks that the folder is not a link, is a directory and
    // belongs to the effective user.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the replay folder " + folder + ": " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      error = "the replay folder " + folder + " is not a folder of ours";
      return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
      error = "cannot keep the replay folder " + folder + " private: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // A cut killed midway leaves its temporary file: ours are `<stem>_<n>.mkv.part` (or `-k`).
  void RemoveStaleParts() const {
    if (options.clipFolder.empty()) return;
    DIR* dir = opendir(options.clipFolder.c_str());
    if (dir == nullptr) return;
    // Matches "s_7.mkv.part" and "s_7-2.mkv.part"; only regular files are removed.
    static const std::regex ours(R"(.+_[0-9]+(-[0-9]+)?\.mkv\.part)");
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (!std::regex_match(name, ours)) continue;
      const std::string path = options.clipFolder + "/" + name;
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(dir);
  }

  void StartCamera() {
    SetState("Camera: " + options.cameraName + " - starting", false);
    std::string error;
    if (!PrepareRing(error)) {
      SetState(Failed(error), false);
      return;
    }
    RecorderOptions o = options.recorder;
    std::int64_t longest = 0;
    {
      const std::lock_guard lock(mutex);
      longest = longestRunNs / kNsPerMs;
    }
    // The ring reaches back over a whole clip of the longest run yet, with room to spare.
    o.keepMs = std::max(o.keepMs, options.preRollMs + options.postRollMs + longest + 2'000);
    bool started = false;
    {
      // Guards against SetSourceProperty reaching the pipeline while it is being built.
      const std::lock_guard guard(recorderMutex);
      recorder.SetOptions(o);
      started = recorder.Start(error);
    }
    if (!started) {
      SetState(Failed(error), false);
      return;
    }
    {
      const std::lock_guard lock(mutex);
      // A fault reported during Start is picked up by Run's loop, which stops the camera and
      // starts it again.
      faultSeen = !recorder.Fault().empty();
    }
    SetState(RecordingText(), true, true);
  }

  std::string RecordingText() const { return "Camera: " + options.cameraName + ", recording"; }

  void Run() {
    // Never the gate watcher's real-time priority: GStreamer's threads inherit this one's.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    // Runs on a GStreamer thread; it only sets a flag and wakes this loop, and the stop is done
    // here.
    recorder.SetFaultSink([this] {
      {
        const std::lock_guard lock(mutex);
        faultSeen = true;
      }
      wake.notify_all();
    });
    // Runs once, before any cut of this worker can have a ".part" file open.
    RemoveStaleParts();
    StartCamera();
    auto retryAt = std::chrono::steady_clock::now() + kRetryAfter;
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) break;
      // Dropped jobs are reported first; the lock is released during Done so that Submit does not
      // block.
      if (!dropped.empty()) {
        const ClipDone done{dropped.front().number, dropped.front().path, false, kDroppedText, {}};
        dropped.pop_front();
        lock.unlock();
        Done(done);
        lock.lock();
        continue;
      }
      if (!jobs.empty()) {
        ClipJob job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        Process(job);
        lock.lock();
        continue;
      }
      // Faults are handled only once both queues are empty, so waiting jobs are cut from the ring
      // first.
      if (recording && faultSeen) {
        // The camera is gone: what it recorded was cut for the jobs that were waiting; now it
        // is started again every few seconds until it comes back.
        const std::string fault = recorder.Fault();
        lock.unlock();
        {
          const std::lock_guard guard(recorderMutex);
          recorder.Stop();
        }
        SetState(Failed("lost at " + ClockText() + " (" + fault + ")"), false);
        lock.lock();
        faultSeen = false;
        // The first restart comes two seconds after the loss.
        retryAt = std::chrono::steady_clock::now() + kRetryAfter;
        continue;
      }
      if (!recording && std::chrono::steady_clock::now() >= retryAt) {
        lock.unlock();
        StartCamera();
        lock.lock();
        retryAt = std::chrono::steady_clock::now() + kRetryAfter;
        continue;
      }
      const auto woken = [&] {
        return stopping || !jobs.empty() || !dropped.empty() || (recording && faultSeen);
      };
      // While not recording, the wait ends at retryAt so that a restart is tried.
      if (recording) {
        wake.wait(lock, woken);
      } else {
        wake.wait_until(lock, retryAt, woken);
      }
    }
    // Jobs left at the end are told so, never lost without a word.
    std::deque<ClipJob> wasDropped;
    std::deque<ClipJob> left;
    wasDropped.swap(dropped);
    left.swap(jobs);
    lock.unlock();
    for (const ClipJob& job : wasDropped) Done({job.number, job.path, false, kDroppedText, {}});
    for (const ClipJob& job : left) Done({job.number, job.path, false, "the replay stopped", {}});
    {
      const std::lock_guard guard(recorderMutex);
      recorder.Stop();
    }
    // Cleared after the recorder stops, so the lambda capturing `this` runs no more.
    recorder.SetFaultSink({});
    SetState("Camera: " + options.cameraName + " - stopped", false);
  }

  void Process(const ClipJob& job) {
    ClipDone done;
    done.number = job.number;
    done.path = job.path;
    const auto fail = [&](std::string why) {
      done.ok = false;
      done.error = std::move(why);
      Done(done);
    };
    std::string status;
    bool isRecording = false;
    {
      const std::lock_guard lock(mutex);
      status = state;
      isRecording = recording;
      // The longest run is noted before any check, so even a failed job widens the ring on the
      // next start.
      if (job.exitNs > job.entryNs) longestRunNs = std::max(longestRunNs, job.exitNs - job.entryNs);
    }
    // The status line becomes the reason, e.g. "Camera: ... - starting".
    if (!isRecording) return fail(status);
    // With an entry at 10 s, an exit at 12 s and 2000 ms rolls, the span is 8 s to 14 s.
    const std::int64_t fromNs = job.entryNs - options.preRollMs * kNsPerMs;
    const std::int64_t toNs = job.exitNs + options.postRollMs * kNsPerMs;
    if (toNs <= fromNs) return fail("the run has no length to clip");

    // Room for the clip and a margin, as the ring's own files measure a second of it.
    const std::uint64_t perSecond = recorder.BytesPerSecond() > 0
                                        ? static_cast<std::uint64_t>(recorder.BytesPerSecond())
                                        : kGuessedBytesPerSecond;
    const auto lengthMs = static_cast<std::uint64_t>((toNs - fromNs) / kNsPerMs);
    // At the guessed 6 MiB/s, a 6000 ms clip is expected to take 36 MiB, so more than 136 MiB must
    // be free. Unknown free space lets the cut go on.
    const std::uint64_t expected = perSecond * lengthMs / 1'000;
    const std::optional<std::uint64_t> free = Disk().FreeBytes(Dirname(job.path));
    if (free && *free <= 2 * expected + kDiskReserve) {
      const std::string full = "Replay: the disk is full (" + std::to_string(*free / kMiB) +
                               " MiB free) - clips stopped";
      // `recording` stays true; the next clip that is made puts the recording text back.
      SetState(full, true);
      return fail(full);
    }

    // The frames up to the post-roll's end reach the disk a little after it; a camera that
    // stalls is given 5 s more.
    const std::int64_t waitMs =
        std::max<std::int64_t>((toNs - MonotonicNs()) / kNsPerMs + 5'000, 1'000);
    const std::vector<ClipMark> marks{{"entry", job.entryNs}, {"exit", job.exitNs}};
    std::string error;
    std::string path;
    ClipCut cut;
    bool ok = false;
    // Up to three names: FreeName leaves `n` at the number it took, and ++n starts the next search
    // after it.
    for (int n = 1, tries = 0; tries < 3; ++tries, ++n) {
      path = FreeName(job.path, n);
      if (path.empty()) return fail("no free name for the clip " + job.path);
      ok = recorder.Cut(fromNs, toNs, path, cut, error, waitMs, marks);
      // Another file took the name meanwhile: the next one.
      if (ok || !Exists(path)) break;
    }
    if (!ok) return fail(error.empty() ? "the clip was not written" : error);
    done.ok = true;
    done.path = path;
    // Marks are relative to the clip's start (fromNs), so with a 2000 ms pre-roll the entry mark
    // falls at 2 s.
    for (const ClipMark& m : marks) done.marks.push_back({m.name, m.atNs - cut.startNs});
    {
      const std::lock_guard lock(mutex);
      ++clips;
      if (recording) {
        state = RecordingText();
        plainRecording = true;
      }
    }
    // Status listeners hear of the new count before the done sink is called.
    Changed();
    Done(done);
  }
};

ReplayWorker::ReplayWorker(ReplayWorkerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->state = "Camera: " + impl_->options.cameraName + " - not started";
}

ReplayWorker::~ReplayWorker() {
  Stop();
}

void ReplayWorker::Start() {
  const std::lock_guard lock(impl_->mutex);
  // A second Start while the thread runs does nothing; after Stop, Start can run again.
  if (impl_->running) return;
  impl_->running = true;
  impl_->stopping = false;
  impl_->thread = std::thread([this] { impl_->Run(); });
}

void ReplayWorker::Stop() {
  {
    const std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // A cut waiting for its frames gives up at once.
  impl_->recorder.Interrupt();
  if (impl_->thread.joinable()) impl_->thread.join();
  const std::lock_guard lock(impl_->mutex);
  impl_->running = false;
}

void ReplayWorker::Submit(ClipJob job) {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
    // The newest job is kept; the oldest is moved to `dropped` and reported with kDroppedText.
    if (impl_->jobs.size() > kMaxPendingJobs) {
      impl_->dropped.push_back(std::move(impl_->jobs.front()));
      impl_->jobs.pop_front();
    }
  }
  impl_->wake.notify_all();
}

void ReplayWorker::SetDoneSink(std::function<void(const ClipDone&)> sink) {
  const std::lock_guard lock(impl_->doneMutex);
  impl_->doneSink = std::move(sink);
}

std::string ReplayWorker::StatusText() const {
  const std::lock_guard lock(impl_->mutex);
  // For example "Camera: x, recording, 1 clip"; failure lines get no count.
  if (!impl_->plainRecording) return impl_->state;
  return impl_->state + ", " + std::to_string(impl_->clips) +
         (impl_->clips == 1 ? " clip" : " clips");
}

bool ReplayWorker::Recording() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recording;
}

void ReplayWorker::SetChangeSink(std::function<void()> sink) {
  const std::lock_guard lock(impl_->changeMutex);
  impl_->changeSink = std::move(sink);
}

bool ReplayWorker::SetSourceProperty(const std::string& element, const std::string& property,
                                     const std::string& value) {
  // Serialised with the recorder's start and stop on the worker's thread.
  const std::lock_guard guard(impl_->recorderMutex);
  return impl_->recorder.SetSourceProperty(element, property, value);
}

}  // namespace zelvora
