// The real parts both programs run the course on: the settings file read once, the gate port
// that the command line or the settings name, the desktop feed, the broker, the live results
// server, the replay camera and the journal.
#pragma once

#include <memory>
#include <string>

#include "clock.h"
#include "command_line.h"
#include "course_app.h"
#include "settings_model.h"

namespace zelvora {

class DBusResultFeed;
class Journal;
class LiveResults;
class MqttPublisher;
class RealtimeGrant;
class ReplaySink;
class SwitchableGatePort;

class ProgramParts {
 public:
  // Where the desktop feed is made: always (it tells why it is off), or only on a session bus.
  enum class Feed { Always, OnSessionBus };

  // Builds them in the working folder in force. What leaves the program running without a part
  // (a broker's settings, a journal that cannot be made, no session bus) is told to
  // `reporter`; throws only when the program cannot run.
  ProgramParts(const CommandLine& line, ErrorReporter& reporter, Feed feed);
  ~ProgramParts();
  ProgramParts(const ProgramParts&) = delete;
  ProgramParts& operator=(const ProgramParts&) = delete;

  // The course's parts; the pointers are into this object.
  CourseAppParts Parts() const { return parts_; }
  LiveResults& Live() { return *live_; }
  const MonotonicClock& Clock() const { return clock_; }
  // The replay camera's sink, or none (the replay off, or its camera unusable).
  ReplaySink* Replay() { return replay_.get(); }
  // The program does not run after all: the journal holds nothing and must not outlive it.
  void RetireJournal();

 private:
  SystemClock clock_;
  SettingsModel settings_;
  std::unique_ptr<RealtimeGrant> grant_;
  std::unique_ptr<SwitchableGatePort> port_;
  std::unique_ptr<DBusResultFeed> feed_;
  std::unique_ptr<MqttPublisher> broker_;
  std::unique_ptr<LiveResults> live_;
  std::unique_ptr<ReplaySink> replay_;     // none unless the replay is on
  std::unique_ptr<LinkStatus> replayOff_;  // why the replay is on but records nothing
  std::unique_ptr<Journal> journal_;
  CourseAppParts parts_;
};

}  // namespace zelvora
