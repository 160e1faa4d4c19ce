// The holder lock of an event file: "<event>.lock" beside it, flock()ed while the event is open
// and naming its holder, so a second opener learns who has the event. A lock file left by a
// killed program is not locked any more and is taken over.
#pragma once

#include <string>

#include "event_file.h"

namespace zelvora {

class EventLock {
 public:
  // Throws EventError naming the holder when another has the event open ("is open in ...").
  EventLock(const std::string& eventPath, const EventHolder& me);
  // Removes the lock file, then lets the lock go.
  ~EventLock();
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;

  static std::string LockPath(const std::string& eventPath) { return eventPath + ".lock"; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zelvora
