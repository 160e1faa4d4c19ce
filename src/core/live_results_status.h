// What the window shows of the live results server besides its link line: the address a phone
// on the local network opens, for the QR code. The server's own library stays out of the window.
#pragma once

#include <string>

#include "link_status.h"

namespace zelvora {

class LiveResultsStatus : public LinkStatus {
 public:
  // The page's address for a phone on the local network; "" while not open to it. Thread-safe;
  // a change is told through the link's change sink.
  virtual std::string NetworkUrl() const = 0;
};

}  // namespace zelvora
