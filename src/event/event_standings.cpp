// The event's standings, judge's results and rule profiles (the desk's part that scores).
#include "event_desk.h"

namespace zelvora {

namespace {
constexpr const char* kNotYet = "Standings are not kept yet";
}  // namespace

std::string EventDesk::EnterJudged(std::int64_t competitorId, std::int64_t roundId,
                                   const std::string& value, bool isDefault,
                                   const std::string& reason) {
  (void)competitorId;
  (void)roundId;
  (void)value;
  (void)isDefault;
  (void)reason;
  return kNotYet;
}

std::string EventDesk::ClearJudged(std::int64_t competitorId, std::int64_t roundId,
                                   const std::string& reason) {
  (void)competitorId;
  (void)roundId;
  (void)reason;
  return kNotYet;
}

std::optional<JudgedEntry> EventDesk::Judged(std::int64_t competitorId,
                                             std::int64_t roundId) const {
  (void)competitorId;
  (void)roundId;
  return std::nullopt;
}

std::vector<JudgedEntry> EventDesk::JudgedAudit(std::int64_t competitorId,
                                                std::int64_t roundId) const {
  (void)competitorId;
  (void)roundId;
  return {};
}

std::string EventDesk::SetProfile(Discipline d, const std::string& text) {
  (void)d;
  (void)text;
  return kNotYet;
}

RuleProfile EventDesk::Profile(Discipline d) const {
  return DefaultProfile(d);
}

std::string EventDesk::ProfileText(Discipline d) const {
  return RuleProfileText(Profile(d));
}

std::shared_ptr<const Standings> EventDesk::CurrentStandings() const {
  return nullptr;
}

std::string EventDesk::DrawStartOrder(std::int64_t roundId, bool reversed) {
  (void)roundId;
  (void)reversed;
  return kNotYet;
}

}  // namespace zelvora
