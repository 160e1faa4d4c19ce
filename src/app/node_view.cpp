/*
 * Turns the course's view calls and the root's port and link reports into single log lines,
 * skipping repeats of an unchanged state, port, link or journal text. Follow registers listeners
 * on the root; each report then compares the current texts with those last logged. RunRecorded
 * keeps the run count, so a later penalty is logged against the newest run.
 */
#include "node_view.h"

#include <cstdio>
#include <utility>

#include "gate_port_summary.h"

namespace zelvora {

LogSink StderrLog() {
  // Each line is flushed at once, so the service's log has it even if the process ends right
  // after.
  return [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
}

// For example, "a\r\nb" becomes "a; b": carriage returns are dropped, and newlines become
// separators.
std::string LogReporter::Flat(const std::string& text) {
  std::string flat;
  for (char c : text) {
    if (c == '\n') {
      flat += "; ";
    } else if (c != '\r') {
      flat += c;
    }
  }
  return flat;
}

void NodeView::Follow(CourseRoot& root, std::vector<const LinkStatus*> links) {
  root_ = &root;
  links_ = std::move(links);
  // One empty last line per link, so the first check logs every link whose status text is not
  // empty.
  linkLines_.assign(links_.size(), std::string());
  root.AddStatusListener([this](const GateStatus& status) {
    // A lost or reopened port is a change of health; each edge is not.
    if (status.kind != GateStatus::OrderUnknown) PortOrLinksChanged();
    if (status.kind == GateStatus::OrderUnknown) log_("gates: " + status.text);
  });
  root.AddChangeListener([this] { PortOrLinksChanged(); });
}

void NodeView::PortOrLinksChanged() {
  const GatePortState port = root_->PortState();
  if (port.present) {
    std::string line = GatePortShortText(port.name, port.use);
    if (!port.detail.empty()) line += ": " + port.detail;
    if (line != portLine_) log_(portLine_ = line);
  }
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const std::string line = links_[i]->StatusText();
    if (line != linkLines_[i]) log_(linkLines_[i] = line);
  }
}

// Missed and timed-out runs show a word in place of their times; a name is added only when it is
// not empty.
std::string NodeView::RunLine(const TMeasurement& m, std::size_t number) const {
  std::string line = "run " + std::to_string(number) + ": ";
  if (m.IsMissed()) {
    line += "MISSED";
  } else if (m.IsTimedOut()) {
    line += "TIMEOUT";
  } else {
    line +=
        m.SecStr(decimal_) + " s, " + m.KmhStr(decimal_) + " km/h, " + m.MphStr(decimal_) + " mph";
  }
  if (!m.GetName().empty()) line += ", " + m.GetName();
  return line;
}

void NodeView::RunRecorded(const TMeasurement& m, std::size_t count, bool) {
  runs_ = count;
  log_(RunLine(m, count));
}

void NodeView::PenaltyAdded(const TMeasurement& m) {
  // The penalty goes to the newest run.
  log_("penalty, " + RunLine(m, runs_));
}

void NodeView::RunCorrected(const TMeasurement& m) {
  log_(std::string(m.IsVoid() ? "corrected, void, " : "corrected, ") +
       RunLine(m, static_cast<std::size_t>(ShownNumber(m))));
}

void NodeView::DisplayState(TMeasureState state) {
  // The first state is always logged; after that, only changes are.
  if (stateShown_ && state == state_) return;
  stateShown_ = true;
  state_ = state;
  log_(std::string("state ") + StateName(state));
}

void NodeView::ShowGateCheck(bool on) {
  log_(on ? "gate check on" : "gate check off");
}

void NodeView::ShowJournalHealth(const std::string& line) {
  if (line == journalLine_) return;
  // An empty line means healthy again; since journalLine_ starts empty, the recovery is logged
  // only after a trouble line.
  log_(line.empty() ? "journal: runs are protected again" : "journal: " + line);
  journalLine_ = line;
}

}  // namespace zelvora
