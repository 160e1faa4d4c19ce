// What the live results server is started with: where it listens and the limits that keep any
// client from costing the program more than a bounded share. The sink and its server both read
// it, so neither header needs the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "datetime.h"

namespace zelvora {

class SettingsModel;

struct LiveResultsOptions {
  std::uint16_t port = 8088;  // 0: any free port (tests)
  // Off: this computer only (loopback). On: the local network, on `address` or, when that is
  // empty, on every address of the computer.
  bool network = false;
  std::string address;
  LocaleSeparators separators{};
  // The session's id, as the broker's topics have it: a clip is served only under it
  // (/clips/<session>/<run number>).
  std::string session;
  // Where the runs' replay clips are: the working folder, where the history files go ("": the
  // program's working folder). Only clips the session told of are served from it.
  std::string clipFolder;
  // The live settings: the unit of the display and the board, read as each run is posted
  // (none, and no unit source: km/h).
  const SettingsModel* settings = nullptr;
  // Limits that keep any client from costing the program more than a bounded share.
  int maxConnections = 256;
  // From one peer address: a browser opens a few at a time, a board and an overlay one stream
  // each; far more is a client that would take the page from everyone else.
  int maxConnectionsPerPeer = 32;
  std::int64_t requestTimeoutMs = 10'000;   // a request must be complete this long after it began
  std::int64_t idleTimeoutMs = 30'000;      // a kept-alive connection with no request is closed
  std::size_t maxHeadBytes = 8 * 1024;      // request line and headers
  std::size_t maxQueuedBytes = 256 * 1024;  // unsent bytes to one client before it is dropped
  std::size_t backlogEvents = 1024;         // events kept for clients that reconnect
  std::int64_t keepAliveMs = 15'000;        // a comment on idle event streams
  // Clips being sent at once, to everyone: each is a large file read from the disk the clips
  // are written to. More are told to come back later.
  int maxDownloads = 4;
  // A clip download whose client takes nothing for this long is dropped.
  std::int64_t downloadStallMs = 30'000;
  // Exit stills kept in memory (each tens of KiB): reading one takes its whole clip.
  std::size_t stillsKept = 16;
  // Requests waiting for a still being read; more are told to come back later.
  std::size_t maxStillWaiters = 64;
};

}  // namespace zelvora
