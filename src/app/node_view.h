// The headless node's view of the course: one line on standard error per run and per change of
// state or health, for the service's log. Buttons and lists it has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "course_roles.h"
#include "course_root.h"
#include "link_status.h"

namespace zelvora {

// Where the lines go: standard error by default, a test's list otherwise.
using LogSink = std::function<void(const std::string& line)>;
LogSink StderrLog();

// Every box the window would show becomes a line of the log.
class LogReporter final : public ErrorReporter {
 public:
  explicit LogReporter(LogSink log) : log_(std::move(log)) {}
  void ShowErrorBox(const std::string& message) override { log_("error: " + Flat(message)); }
  void ShowErrorNotice(const std::string& message) override { log_("error: " + Flat(message)); }
  void ShowMessageBox(const std::string& message) override { log_(Flat(message)); }

 private:
  // One line a report: the window's line breaks become "; ".
  static std::string Flat(const std::string& text);
  LogSink log_;
};

class NodeView final : public CourseView {
 public:
  NodeView(LogSink log, char decimalSeparator) : log_(std::move(log)), decimal_(decimalSeparator) {}

  // Follows the port's reports and the health of `links` through `root`, from its Start().
  void Follow(CourseRoot& root, std::vector<const LinkStatus*> links);

  // CourseView
  void SetResetEnabled(bool) override {}
  void SetMissedEnabled(bool) override {}
  void ShowTimerInfo(std::uint32_t, std::uint32_t) override {}
  void DisplayState(TMeasureState state) override;
  void RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) override;
  void PenaltyAdded(const TMeasurement& m) override;
  void RunCorrected(const TMeasurement& m) override;
  void ShowGateCheck(bool on) override;
  void ShowJournalHealth(const std::string& line) override;

  // The line of the run numbered `number`.
  std::string RunLine(const TMeasurement& m, std::size_t number) const;

 private:
  void PortOrLinksChanged();

  LogSink log_;
  char decimal_;
  CourseRoot* root_ = nullptr;
  std::vector<const LinkStatus*> links_;
  std::vector<std::string> linkLines_;  // as last logged
  std::string portLine_;                // as last logged
  std::size_t runs_ = 0;                // the runs recorded so far
  bool stateShown_ = false;
  TMeasureState state_{};
  std::string journalLine_;
};

}  // namespace zelvora
