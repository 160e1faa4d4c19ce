// The replay as one of the ways out for results: every timed run gets a clip cut at its own
// entry and exit edges, named after the session and the run, beside the history files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clip_news.h"
#include "course_roles.h"
#include "link_status.h"
#include "replay_worker.h"
#include "settings.h"

namespace zelvora {

// "<stem>_<shown number>.mkv"
std::string ClipFileName(const std::string& stem, std::int64_t shownNumber);

struct ReplaySinkOptions {
  ReplayWorkerOptions worker;
  std::string clipFolder;  // the history files' folder
  std::string clipStem;    // the session's start, as a history file is named
};

// The options the settings give; false, with `error`, when the camera cannot be used (the
// program runs without replay and says why). `ringFolder` holds the camera's ring.
bool ReplaySinkOptionsOf(const SettingsForm& form, const std::string& clipFolder,
                         const std::string& clipStem, const std::string& ringFolder,
                         ReplaySinkOptions& options, std::string& error);

class ReplaySink final : public ResultSink, public LinkStatus, public ClipMaker {
 public:
  explicit ReplaySink(ReplaySinkOptions options);
  ~ReplaySink() override;

  void Start();  // the camera starts on the worker's thread
  ReplayWorker& Worker();

  // ResultSink: a run with both edges gets a clip; nothing else is needed.
  void Publish(const TMeasurement& m, const std::string& text) override;
  // LinkStatus
  std::string StatusText() const override;
  std::string ShortText() const override;
  void SetChangeSink(std::function<void()> sink) override;
  // ClipMaker
  void SetClipNewsSink(std::function<void(const ClipNews&)> sink) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora
