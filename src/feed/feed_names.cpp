/*
 * Builds the feed's wire data and names: an item's bytes from a text, a service from a program
 * path through ProgramStem, and a bus name from a service by lower-casing it and replacing
 * characters a bus name cannot hold.
 */
#include "feed_names.h"

#include "program_name.h"

namespace zelvora {

std::string FeedItemData(const std::string& text) {
  // "" gives a single zero byte; "x" gives "x\r\n\0".
  std::string data = text.empty() ? std::string() : text + "\r\n";
  data.push_back('\0');
  return data;
}

std::string FeedServiceName(const std::string& programPath) {
  return ProgramStem(programPath);
}

std::string FeedBusName(const std::string& service) {
  std::string element;
  for (const unsigned char c : service) {
    if (c >= 'A' && c <= 'Z') {
      element.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      element.push_back(static_cast<char>(c));
    } else {
      element.push_back('_');
    }
  }
  // "My Feed" gives "org.zelvora.my_feed", "9lives" gives "org.zelvora._9lives", and "" gives
  // "org.zelvora._".
  if (element.empty() || (element[0] >= '0' && element[0] <= '9')) element = "_" + element;
  return kFeedBusPrefix + element;
}

}  // namespace zelvora
