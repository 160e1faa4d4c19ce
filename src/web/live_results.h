// The live results server: the audience board, the stream overlay, the runs as JSON and a live
// event stream, served on the local network from the program's own resources. To the rest of
// the program it is one more result sink and a status line; its HTTP server runs on a thread of
// its own, so no client can hold up the window or the timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "course_roles.h"
#include "datetime.h"
#include "live_results_options.h"
#include "live_results_status.h"
#include "measurement.h"
#include "run_snapshot.h"
#include "settings_model.h"

namespace zelvora {

class WebServer;

class LiveResults final : public ResultSink, public LiveResultsStatus {
 public:
  explicit LiveResults(const LiveResultsOptions& options);
  ~LiveResults() override;
  LiveResults(const LiveResults&) = delete;
  LiveResults& operator=(const LiveResults&) = delete;

  // Starts the server's thread and listens; a failure (the port is taken...) is told by the
  // status line, and the program goes on without the server. Returns whether it listens.
  bool Start();
  // The port it listens on (the chosen one when the options asked for any), 0 when it does not.
  std::uint16_t Port() const;

  // The unit, read at each result and penalty: it ranks the board (SpeedMode) and picks the
  // big number. Set, it stands before the settings' unit.
  void SetUnitSource(std::function<Unit()> unit);
  // The day's runs where the course keeps them: what the pages show is taken from there, as
  // snapshots for the server's thread. Set before the first run is told; it must outlive the
  // last one.
  void SetRuns(const RunStore& runs);

  // ResultSink, on the GUI thread: each copies what it needs and hands it over. A run's clip
  // (ClipReady) is served from the clip folder under /clips/<session>/<number>, with the frame
  // at its exit edge under .../exit.jpg; only a plain file name is taken, never a path.
  void Publish(const TMeasurement& m, const std::string& text) override;
  void PenaltyChanged(const TMeasurement& m) override;
  void RunCorrected(const TMeasurement& m, const std::string& text) override;
  void RemarkChanged(const TMeasurement& m) override;
  void StateChanged(TMeasureState state) override;
  void NextUpChanged(const NextUp& n) override;
  void StandingsChanged(const std::shared_ptr<const Standings>& s) override;
  void ClipReady(const TMeasurement& m) override;

  // LiveResultsStatus
  std::string StatusText() const override;
  std::string ShortText() const override;
  void SetChangeSink(std::function<void()> sink) override;
  std::string NetworkUrl() const override;

 private:
  void Post(const char* type, const TMeasurement& m, bool shown, bool ranked);
  void SetStatus(std::string text, std::string shortText, std::string url);
  Unit CurrentUnit() const;

  LiveResultsOptions options_;
  std::function<Unit()> unit_;
  RunSnapshots snapshots_;    // of the course's runs, as last told
  std::int32_t newest_ = -1;  // the newest run's number: the one the display shows
  std::shared_ptr<const Standings> standings_;  // as last told, for a server started later
  std::map<std::int64_t, std::string> clips_;   // each run's clip (by shown number): its path
  struct Thread;
  std::unique_ptr<Thread> thread_;
  mutable std::mutex statusMutex_;
  std::string status_ = "Live results: off";
  std::string short_ = "Web: off";
  std::string url_;
  std::function<void()> statusSink_;
};

}  // namespace zelvora
