// The state of a link to another machine (the broker, ...), for the Diagnostics page and the
// status bar. Implementations keep their own threads, so every call here is thread-safe.
#pragma once

#include <functional>
#include <string>

namespace zelvora {

class LinkStatus {
 public:
  virtual ~LinkStatus() = default;
  // One line for the Diagnostics page: where to, what state, what went wrong last.
  virtual std::string StatusText() const = 0;
  // A few words for the status bar.
  virtual std::string ShortText() const = 0;
  // Called, on any thread, after the texts changed; an empty function stops the calls.
  virtual void SetChangeSink(std::function<void()> sink) = 0;
};

}  // namespace zelvora
