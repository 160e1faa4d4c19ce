#include "gate_check.h"

#include <cstdio>

namespace zelvora {

const GateCheckRow& GateCheck::Add(const GateEdge& edge) {
  Line& line = Of(edge.line);
  const std::int64_t since = line.lastNs < 0 ? -1 : edge.timeNs - line.lastNs;
  // The edge kChatterEdges - 1 before this one on the same line, from the ring.
  const std::size_t slot = static_cast<std::size_t>(line.count % kChatterEdges);
  const bool chatter = line.count >= kChatterEdges - 1 &&
                       edge.timeNs - line.recent[(slot + 1) % kChatterEdges] <= kChatterSpanNs;
  line.recent[slot] = edge.timeNs;
  ++line.count;
  line.lastNs = edge.timeNs;
  if (chatter) line.lastChatterNs = edge.timeNs;
  rows_.push_back({edge.line, edge.level, edge.timeNs, since, line.count, chatter});
  while (rows_.size() > maxRows_) rows_.pop_front();
  return rows_.back();
}

void GateCheck::Clear() {
  lines_ = {};
  rows_.clear();
}

bool GateCheck::Chattering(GateLine line, std::int64_t nowNs) const {
  const Line& l = Of(line);
  return l.lastChatterNs >= 0 && nowNs - l.lastChatterNs < kChatterShownNs;
}

std::string GateCheck::LineName(GateLine line) {
  return line == GateLine::Dsr ? "Entry (DSR)" : "Exit (CTS)";
}

std::string GateCheck::LevelText(bool level) {
  return level ? "on" : "off";
}

std::string GateCheck::SinceText(std::int64_t sinceNs) {
  if (sinceNs < 0) return "first";
  char text[32];
  if (sinceNs < 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(sinceNs) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sinceNs) / 1e9);
  }
  return text;
}

std::string GateCheck::Summary(GateLine line, std::int64_t nowNs) const {
  const int n = Count(line);
  std::string text = LineName(line) + ": " + std::to_string(n) + (n == 1 ? " edge" : " edges");
  if (Chattering(line, nowNs)) {
    text += ", CHATTERING: lens, reflector or wire?";
  }
  return text;
}

}  // namespace zelvora
