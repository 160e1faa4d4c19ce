// The result feed's names on the session bus, shared by the service, the monitor and the tests.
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

// The item's data as Request returns it and Advise carries it: the text, CR LF and a zero
// byte; a zero byte alone while the text is empty.
std::string FeedItemData(const std::string& text);

// The service of a program: its stem (ProgramStem), "/usr/bin/zelvora" -> "zelvora",
// "zelvora.bin" -> "zelvora".
std::string FeedServiceName(const std::string& programPath);

// "org.zelvora." + the service in lower case. Services were matched without regard to case,
// and bus names are case sensitive, so one spelling is chosen. Characters a bus name cannot
// hold become "_"; an empty service or one starting with a digit gets a leading "_".
std::string FeedBusName(const std::string& service);

}  // namespace zelvora
