// The live result feed: the latest result as a line of text for other programs on the desktop.
#pragma once

#include <string>

namespace zelvora {

// Names a client needs. The bus name is kFeedBusPrefix + the service (see FeedBusName).
inline constexpr const char* kFeedBusPrefix = "org.zelvora.";
inline constexpr const char* kFeedPath = "/";
inline constexpr const char* kFeedInterface = "org.zelvora.Dde";
inline constexpr const char* kFeedTopic = "ZelvoraDDE";  // matched without regard to case
inline constexpr const char* kFeedItem = "DDEResult";    // matched with case
inline constexpr const char* kFeedFormat = "CF_TEXT";    // the only format
// Poke data larger than this is refused: a detail line is far shorter, and every program on the
// bus may poke.
inline constexpr int kFeedMaxPokeBytes = 64 * 1024;

class ResultFeed {
 public:
  virtual ~ResultFeed() = default;
  // Publishes one result (8-bit text, no line break). Every call advises the clients, also
  // when the text equals the previous one.
  virtual void SetText(const std::string& bytes) = 0;
  // False when nobody can reach the feed (no bus, name taken, or the null feed).
  virtual bool Active() const = 0;
  // One line for the "Diagnostics" page.
  virtual std::string StatusText() const = 0;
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

// The item's data as Request returns it and Advise carries it: the text, CR LF and a zero
// byte; a zero byte alone while the text is empty.
std::string FeedItemData(const std::string& text);

// The service of a program: its file name (no folder) up to the first full stop.
// "/usr/bin/zelvora" -> "zelvora", "zelvora.bin" -> "zelvora".
std::string FeedServiceName(const std::string& programPath);

// "org.zelvora." + the service in lower case. Services were matched without regard to case,
// and bus names are case sensitive, so one spelling is chosen. Characters a bus name cannot
// hold become "_"; an empty service or one starting with a digit gets a leading "_".
std::string FeedBusName(const std::string& service);

}  // namespace zelvora
