/*
 * Builds the feed's item data and bus name under the same rules, and takes a service from a
 * program path as its file name cut at the first dot.
 */
#include "result_feed.h"

namespace zelvora {

std::string FeedItemData(const std::string& text) {
  std::string data = text.empty() ? std::string() : text + "\r\n";
  data.push_back('\0');
  return data;
}

std::string FeedServiceName(const std::string& programPath) {
  const auto slash = programPath.find_last_of('/');
  std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  // "/usr/bin/zelvora.bin" gives "zelvora" and "a.b.c" gives "a"; ".x" and a path ending in "/"
  // give "".
  return name.substr(0, name.find('.'));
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
  if (element.empty() || (element[0] >= '0' && element[0] <= '9')) element = "_" + element;
  return kFeedBusPrefix + element;
}

}  // namespace zelvora
