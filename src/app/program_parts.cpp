#include "program_parts.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>

#include "dbus_result_feed.h"
#include "feed_names.h"
#include "history.h"
#include "journal.h"
#include "live_results.h"
#include "make_gate_port.h"
#include "mqtt_publisher.h"
#include "profile.h"
#include "replay_sink.h"
#ifdef ZELVORA_HAVE_RTKIT
#include "rtkit_grant.h"
#endif
#include "session.h"
#include "settings.h"
#include "switchable_gate_port.h"

namespace zelvora {

namespace {

// The camera's ring of this process: a cache, never beside the history files, never in a
// folder sized to memory.
std::string ReplayRingFolder() {
  std::string cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  } else {
    return {};
  }
  return cache + "/zelvora/replay-ring-" + std::to_string(QCoreApplication::applicationPid());
}

// The worker makes the ring's own folder only: a fresh home may have no cache yet. Made only
// once the camera is to record, so a replay that is off leaves nothing behind.
void MakeRingParents(const std::string& ring) {
  const std::string ours = ring.substr(0, ring.rfind('/'));
  const std::string cache = ours.substr(0, ours.rfind('/'));
  for (const std::string& folder : {cache, ours}) ::mkdir(folder.c_str(), 0700);  // or exists
}

// The replay's line on the Diagnostics page when its settings leave no camera to record.
class ReplayOff final : public LinkStatus {
 public:
  explicit ReplayOff(std::string why) : why_(std::move(why)) {}
  std::string StatusText() const override { return why_; }
  std::string ShortText() const override { return "Camera: off"; }
  void SetChangeSink(std::function<void()> sink) override { (void)sink; }

 private:
  std::string why_;
};

}  // namespace

ProgramParts::ProgramParts(const CommandLine& line, ErrorReporter& reporter, Feed feed) {
  parts_.clock = &clock_;  // one clock stamps the gate edges and times the runs
  parts_.wallClock = &clock_;
  parts_.reporter = &reporter;
  parts_.settingsPath = SettingsFilePath();
  parts_.workingFolder = QDir::currentPath().toStdString();
  // The one reading of the settings file: the port, the broker, the live results and the
  // course all take theirs from it.
  const IniProfile settingsFile(parts_.settingsPath);
  const std::string portName = GatePortName(line.portOverride, settingsFile, line.portFallback);
  settings_.Load(settingsFile);
  parts_.settings = &settings_;
  const SettingsForm& stored = settings_.Form();
  // The session's start, taken once: it names the broker's topics, the live page's clip
  // addresses and the replay's clips alike.
  const auto start = std::chrono::system_clock::now();
  const std::string sessionId = BrokerSessionId(start);

#ifdef ZELVORA_HAVE_RTKIT
  // For the watcher's real-time priority where the user may not take it.
  grant_ = std::make_unique<RtkitGrant>();
#endif
  // Another port may be put in its place while the program runs.
  port_ = std::make_unique<SwitchableGatePort>(
      portName, [clock = &clock_, grant = grant_.get()](const std::string& name) {
        return MakeGatePort(name, *clock, grant);
      });
  parts_.port = port_.get();
  parts_.portChooser = port_.get();

  if (feed == Feed::Always || QDBusConnection::sessionBus().isConnected()) {
    feed_ = std::make_unique<DBusResultFeed>(
        FeedServiceName(QCoreApplication::applicationFilePath().toStdString()));
    parts_.feed = feed_.get();
  } else {
    reporter.ShowMessageBox("No session bus: the desktop feed is off");
  }

  // Results to a broker when the settings name one. The session's start names its runs'
  // topics, so a later start never overwrites them.
  {
    MqttPublisherOptions options;
    options.settings = BrokerSettingsOf(stored);
    if (!options.settings.url.empty()) {
      options.session = sessionId;
      options.separators = SystemSeparators();
      // Read before the course recovers them: runs the outbox lacks are sent from there.
      options.journalDirectory = Journal::DefaultDirectory();
      broker_ = std::make_unique<MqttPublisher>(std::move(options));
      parts_.sinks.push_back(broker_.get());
      parts_.links.push_back(broker_.get());
      if (!broker_->SettingsError().empty()) reporter.ShowErrorBox(broker_->SettingsError());
    }
  }

  // The live results page, on its own thread; a port it cannot have is told on its status
  // line, and the program runs without it.
  LiveResultsOptions webOptions;
  webOptions.port = static_cast<std::uint16_t>(stored.webPort.position);
  webOptions.network = stored.webNetwork;
  webOptions.address = stored.webAddress;
  webOptions.separators = SystemSeparators();
  webOptions.settings = &settings_;
  webOptions.session = sessionId;
  live_ = std::make_unique<LiveResults>(webOptions);
  parts_.links.push_back(live_.get());
  if (stored.webEnabled && live_->Start()) parts_.sinks.push_back(live_.get());

  // The replay camera, only when turned on: otherwise no thread, no sink, no GStreamer. A
  // camera that cannot be used is a line on the Diagnostics page, and timing goes on.
  if (stored.replayEnabled) {
    ReplaySinkOptions options;
    std::string error;
    const std::string ring = ReplayRingFolder();
    if (ReplaySinkOptionsOf(stored, parts_.workingFolder, HistoryStem(LocalDateTimeOf(start)), ring,
                            options, error)) {
      MakeRingParents(ring);
      replay_ = std::make_unique<ReplaySink>(std::move(options));
      parts_.sinks.push_back(replay_.get());
      parts_.links.push_back(replay_.get());
      parts_.clips = replay_.get();
      replay_->Start();
    } else {
      replayOff_ = std::make_unique<ReplayOff>(error);
      parts_.links.push_back(replayOff_.get());
    }
  }

  parts_.journalDirectory = Journal::DefaultDirectory();
  try {
    journal_ = std::make_unique<Journal>(parts_.journalDirectory, parts_.workingFolder);
    parts_.journal = journal_.get();
  } catch (const std::exception& e) {
    reporter.ShowErrorBox(std::string(e.what()) + " (runs are not journaled)");
  }
}

ProgramParts::~ProgramParts() = default;

void ProgramParts::RetireJournal() {
  if (journal_) journal_->Retire();
}

}  // namespace zelvora
