#include "course_app.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <ctime>
#include <exception>
#include <utility>

#include "event_desk.h"
#include "event_log.h"
#include "file_error.h"
#include "gate_adapter.h"
#include "gate_bridge.h"
#include "gate_errors.h"
#include "journal.h"
#include "profile.h"
#include "qt_course_timers.h"
#include "settings.h"

namespace zelvora {

CourseApp::CourseApp(const CourseAppParts& parts, CourseView& view,
                     std::function<std::string()> selectedName)
    : parts_(parts) {
  courseSettings_ =
      std::make_unique<ModelCourseSettings>(*parts_.settings, std::move(selectedName));
  maxMeasure_.setTimerType(Qt::PreciseTimer);
  maxMeasure_.setSingleShot(true);
  maxMeasure_.setInterval(7000);
  quickReload_.setTimerType(Qt::PreciseTimer);
  quickReload_.setSingleShot(true);
  quickReload_.setInterval(500);
  runLogRetry_.setSingleShot(true);
  timers_ = std::make_unique<QtCourseTimers>(maxMeasure_, quickReload_, runLogRetry_);
  session_ = std::make_unique<Session>(
      SessionParts{view, *courseSettings_, *timers_, *parts_.reporter, *parts_.clock,
                   *parts_.wallClock, SystemSeparators(), parts_.port, parts_.journal,
                   parts_.workingFolder, parts_.journalDirectory});
  if (parts_.feed) session_->AddResultSink(*parts_.feed);
  for (ResultSink* sink : parts_.sinks) session_->AddResultSink(*sink);
  if (parts_.eventDesk) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string program = QCoreApplication::applicationName().toStdString();
    // The journal's name is the session's name in the event: a crashed session's runs are
    // recognised when its journal gives them again.
    const std::string key = parts_.journal ? SessionKeyOfJournal(parts_.journal->Path())
                                           : "session-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(std::time(nullptr));
    desk_ = std::make_unique<EventDesk>(EventDeskParts{
        *session_, parts_.journal, key, parts_.journalDirectory,
        EventHolder{program.empty() ? "zelvora" : program, static_cast<long>(::getpid()), host},
        [this](const std::string& path) { RememberEvent(path); }});
  }

  connect(&maxMeasure_, &QTimer::timeout, this,
          [this] { Safely([this] { session_->MaxMeasureTimerFired(); }); });
  connect(&quickReload_, &QTimer::timeout, this,
          [this] { Safely([this] { session_->QuickReloadTimerFired(); }); });
  connect(&runLogRetry_, &QTimer::timeout, this, [this] { session_->RunLogRetryFired(); });
  if (parts_.journal) {
    // The syncing thread reports here; the course may be gone by the time the call runs.
    QPointer<CourseApp> self(this);
    parts_.journal->SetHealthSink([self] {
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (self && !self->closed_) self->session_->RunLogHealthChanged();
          },
          Qt::QueuedConnection);
    });
  }
  for (LinkStatus* link : parts_.links) {
    // Links report from their own threads.
    QPointer<CourseApp> self(this);
    link->SetChangeSink([self] {
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (!self) return;
            // A sink's store may have failed or come back with it.
            if (!self->closed_) self->session_->ResultSinksChanged();
            self->Changed();
          },
          Qt::QueuedConnection);
    });
  }
  if (parts_.clips) {
    // Clips are cut on the replay's thread; the run takes its clip on this one. The sink is
    // cleared before this object goes, so a call posted here finds it alive.
    parts_.clips->SetClipNewsSink([this](const ClipNews& news) {
      QMetaObject::invokeMethod(
          this, [this, news] { Safely([this, &news] { session_->ClipReady(news); }); },
          Qt::QueuedConnection);
    });
  }
  if (parts_.port) {
    // The watcher only queues; the course takes each report in order on its own thread.
    bridge_ = new GateBridge(this);
    connect(bridge_, &GateBridge::edgeArrived, this, &CourseApp::Edge);
    connect(bridge_, &GateBridge::statusChanged, this, &CourseApp::Status);
    bridge_->Attach(*parts_.port);
  }
}

CourseApp::~CourseApp() {
  if (parts_.clips) parts_.clips->SetClipNewsSink({});
  desk_.reset();
  if (parts_.journal) parts_.journal->SetHealthSink({});
  for (LinkStatus* link : parts_.links) link->SetChangeSink({});
  if (parts_.port) {
    // The bridge goes with this object: the watcher must not post to it any more.
    parts_.port->SetEdgeSink({});
    parts_.port->SetStatusSink({});
    if (!closed_) parts_.port->Close();
  }
}

void CourseApp::Start() {
  // The port opens first. One that does not open is told, and the start-up goes on without
  // it: the course arms, and the port takes its lines once its device comes or another port
  // is chosen.
  if (parts_.port) {
    try {
      parts_.port->Open();
      portUse_ = GatePortUse::Open;
      Changed();
    } catch (const std::exception& e) {
      TellPortNotOpen(e.what());
    }
  }
  session_->StartUp();  // reset, armed, RTS as set
  // Before the journals become history files: the event takes what they hold of it first.
  ReopenEvent();
  session_->RecoverJournals();
}

void CourseApp::ReopenEvent() {
  if (!desk_ || parts_.settingsPath.empty()) return;
  const std::string path = ReadProfileText(IniProfile(parts_.settingsPath), "Event", "File", "");
  if (path.empty()) return;
  const std::string error = desk_->Open(path);
  if (!error.empty()) parts_.reporter->ShowErrorBox("The event was not opened again: " + error);
}

void CourseApp::RememberEvent(const std::string& path) {
  if (parts_.settingsPath.empty()) return;
  try {
    IniProfile ini(parts_.settingsPath);
    if (ReadProfileText(ini, "Event", "File", "") == path) return;
    ini.Write("Event", "File", path);
    ini.Save();
  } catch (const FileError& e) {
    parts_.reporter->ShowErrorNotice(e.what());
  }
}

void CourseApp::AddEdgeListener(EdgeListener listener) {
  edgeListeners_.push_back(std::move(listener));
}

void CourseApp::AddStatusListener(StatusListener listener) {
  statusListeners_.push_back(std::move(listener));
}

void CourseApp::AddChangeListener(std::function<void()> listener) {
  changeListeners_.push_back(std::move(listener));
}

GatePortState CourseApp::PortState() const {
  GatePortState state;
  if (!parts_.port) return state;
  state.present = true;
  state.name = parts_.port->Name();
  state.use = portUse_;
  state.detail = portDetail_;
  return state;
}

void CourseApp::Edge(const GateEdge& edge) {
  if (closed_) return;  // the close took every edge that came before it
  for (const EdgeListener& listener : edgeListeners_) listener(edge);
  Safely([&] { session_->GateEvent(edge.line == GateLine::Dsr ? geEntry : geExit, edge.timeNs); });
}

void CourseApp::Status(const GateStatus& status) {
  if (status.kind != GateStatus::OrderUnknown) {
    portDetail_ = status.text;
    portUse_ = status.kind == GateStatus::Lost ? GatePortUse::Lost : GatePortUse::Open;
  }
  for (const StatusListener& listener : statusListeners_) listener(status);
  if (status.kind == GateStatus::Lost) parts_.reporter->ShowErrorNotice(status.text);
  // An adapter that cannot see the exit gate is told as it opens, before any run.
  if ((status.kind == GateStatus::Watching || status.kind == GateStatus::Reopened) &&
      AdapterLacksCts(status.adapter)) {
    parts_.reporter->ShowErrorNotice(AdapterWarnings(status.adapter, status.polling).front());
  }
}

void CourseApp::TellPortNotOpen(const std::string& error) {
  portUse_ = GatePortUse::NotOpen;
  portDetail_ = error;
  Changed();
  parts_.reporter->ShowErrorBox(error + "\n" + kWithoutGatesHint);
}

void CourseApp::Changed() {
  for (const auto& listener : changeListeners_) listener();
}

void CourseApp::ChoosePort(const std::string& name) {
  if (closed_ || !parts_.port || !parts_.portChooser || name.empty()) return;
  if (name == parts_.port->Name() && portUse_ == GatePortUse::Open) return;
  std::string error;
  try {
    parts_.portChooser->Choose(name);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // What the port before reported comes first, so that it does not stand for this one.
  bridge_->Flush();
  if (!error.empty()) return TellPortNotOpen(error);
  portUse_ = GatePortUse::Open;
  Changed();
}

void CourseApp::WriteSettings() {
  IniProfile ini(parts_.settingsPath);
  parts_.settings->Save(ini);
  if (desk_) ini.Write("Event", "File", desk_->Path());
  ini.Save();
}

void CourseApp::Close() {
  if (closed_) return;
  // The edges that came before the close belong to the session, and none after it.
  if (parts_.port) {
    parts_.port->SetEdgeSink({});
    parts_.port->SetStatusSink({});
  }
  if (bridge_) bridge_->Flush();
  closed_ = true;
  session_->Close([this] { WriteSettings(); });
  if (parts_.port) Safely([this] { parts_.port->Close(); });
  maxMeasure_.stop();
  quickReload_.stop();
  runLogRetry_.stop();
}

template <typename F>
void CourseApp::Safely(F&& step) {
  // An error that escapes a step is shown and the program goes on; the step's remaining
  // parts are not done.
  try {
    step();
  } catch (const std::exception& e) {
    parts_.reporter->ShowErrorBox(e.what());
  }
}

}  // namespace zelvora
