// The live result feed: the latest result as a line of text for other programs on the desktop.
// The D-Bus service implements it (src/feed); the window and the session see only this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "course_roles.h"

namespace zelvora {

/// @brief The latest result for other programs on the desktop; one of the result sinks.
class ResultFeed : public ResultSink {
 public:
  // Publishes one result (8-bit text, no line break). Every call advises the clients, also
  // when the text equals the previous one.
  virtual void SetText(const std::string& bytes) = 0;
  // False when nobody can reach the feed (no bus, name taken, or the null feed).
  virtual bool Active() const = 0;
  // One line for the "Diagnostics" page.
  virtual std::string StatusText() const = 0;

  void Publish(const TMeasurement& m, const std::string& text) override {
    newest_ = std::max(newest_, std::int64_t{m.GetNumber()});
    SetText(text);
  }
  // The feed holds the newest result: only its correction is published again.
  void RunCorrected(const TMeasurement& m, const std::string& text) override {
    if (m.GetNumber() >= newest_) SetText(text);
  }

 private:
  std::int64_t newest_ = -1;
};

// A feed nobody listens to: for tests and for a program started without a feed.
class NullResultFeed final : public ResultFeed {
 public:
  void SetText(const std::string& bytes) override { text_ = bytes; }
  bool Active() const override { return false; }
  std::string StatusText() const override { return "Result feed off"; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace zelvora
