// The standings as the result feed carries them: small enough for every client to take at
// once, whatever the size of the event.
#pragma once

#include <cstddef>
#include <string>

#include "standings.h"

namespace zelvora {

inline constexpr int kFeedStandingRows = 10;  // top rows of each class
inline constexpr std::size_t kFeedMaxStandingsBytes = 64 * 1024;

// The standings JSON (StandingsJson) of each class's overall table, cut to its first
// kFeedStandingRows rows; with fewer rows, then fewer classes, when it would pass
// kFeedMaxStandingsBytes. "" without standings (nullptr: no event open).
std::string FeedStandingsText(const Standings* standings);

}  // namespace zelvora
