// The course composed: the gate port's hand-over, the settings the course reads, its timers,
// the session with its journal and result sinks, and the close order. Both programs run on it,
// the window and the headless node; it knows no widgets.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clip_news.h"
#include "clock.h"
#include "course_roles.h"
#include "course_root.h"
#include "gate_port.h"
#include "link_status.h"
#include "result_feed.h"
#include "session.h"
#include "settings_model.h"

namespace zelvora {

class EventDesk;
class GateBridge;
class Journal;
class QtCourseTimers;

/// @brief What the course is built on; every pointer must outlive the CourseApp.
struct CourseAppParts {
  GatePort* port = nullptr;  // none: no gate port
  // Puts a device chosen while the program runs in place of `port` (none: the choice counts
  // from the next start).
  GatePortChooser* portChooser = nullptr;
  ResultFeed* feed = nullptr;             // the first way out for results
  std::vector<ResultSink*> sinks;         // further ways out, after the feed
  std::vector<LinkStatus*> links;         // links to other machines; their health is the session's
  ClipMaker* clips = nullptr;             // the replay's clips (one of the sinks too); none: off
  const MonotonicClock* clock = nullptr;  // the gate port's clock as well
  const WallClock* wallClock = nullptr;   // dates the runs and names the history file
  ErrorReporter* reporter = nullptr;
  SettingsModel* settings = nullptr;  // the live settings, read from the file once
  std::string settingsPath;           // the settings file, written at close
  std::string workingFolder;          // competitor lists and history files
  Journal* journal = nullptr;         // this session's journal; none when it could not be made
  std::string journalDirectory;       // where journals of unfinished sessions are looked for
  // An event desk: events are opened, and the one open last ("[Event] File") is reopened at
  // start. The window program's; the node leaves it out.
  bool eventDesk = false;
};

class CourseApp final : public QObject, public CourseRoot {
 public:
  // Builds the timers and the session with `view` as its view, and routes the port's reports
  // here; the port is opened by Start(). `selectedName` gives the competitor selected (none:
  // runs have empty names). Nothing here calls `view` before Start().
  CourseApp(const CourseAppParts& parts, CourseView& view,
            std::function<std::string()> selectedName);
  ~CourseApp() override;
  CourseApp(const CourseApp&) = delete;
  CourseApp& operator=(const CourseApp&) = delete;

  // Opens the port (one that does not open is told, and the course runs without it), then
  // the session's start-up and the recovery of unfinished sessions' journals.
  void Start();

  const Course& course() const { return session_->course(); }
  SettingsModel& Settings() { return *parts_.settings; }
  bool Closed() const { return closed_; }
  // The course's single-shot timers, for a view that shows or drives them.
  QTimer& MaxMeasureTimer() { return maxMeasure_; }
  QTimer& QuickReloadTimer() { return quickReload_; }

  // CourseRoot
  Session& session() override { return *session_; }
  EventDesk* Desk() override { return desk_.get(); }
  void AddEdgeListener(EdgeListener listener) override;
  void AddStatusListener(StatusListener listener) override;
  void AddChangeListener(std::function<void()> listener) override;
  GatePortState PortState() const override;
  void ChoosePort(const std::string& name) override;
  void WriteSettings() override;
  void Close() override;

 private:
  void Edge(const GateEdge& edge);
  void Status(const GateStatus& status);
  void TellPortNotOpen(const std::string& error);
  void Changed();
  // The event open last, opened again; one that does not open is told.
  void ReopenEvent();
  // Notes the event open now in the settings file at once: a crash must not lose it.
  void RememberEvent(const std::string& path);
  template <typename F>
  void Safely(F&& step);

  CourseAppParts parts_;
  std::unique_ptr<ModelCourseSettings> courseSettings_;
  QTimer maxMeasure_;
  QTimer quickReload_;
  QTimer runLogRetry_;
  std::unique_ptr<QtCourseTimers> timers_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<EventDesk> desk_;  // goes before the session
  GateBridge* bridge_ = nullptr;
  std::vector<EdgeListener> edgeListeners_;
  std::vector<StatusListener> statusListeners_;
  std::vector<std::function<void()>> changeListeners_;
  GatePortUse portUse_ = GatePortUse::NotOpen;
  std::string portDetail_;  // the port's latest report, or why it did not open
  bool closed_ = false;
};

}  // namespace zelvora
