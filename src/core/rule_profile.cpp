#include "rule_profile.h"

namespace zelvora {

const char* DisciplineName(Discipline d) {
  switch (d) {
    case Discipline::Speed:
      return "Speed";
    case Discipline::Distance:
      return "Distance";
    case Discipline::ZoneAccuracy:
      return "Zone accuracy";
  }
  return "Speed";
}

ProfileParse ParseRuleProfile(const std::string& text) {
  (void)text;
  return {std::nullopt, "Rule profiles cannot be read yet"};
}

ProfileParse ReadRuleProfile(const std::string& path) {
  (void)path;
  return {std::nullopt, "Rule profiles cannot be read yet"};
}

std::string RuleProfileText(const RuleProfile& p) {
  return "Name=" + p.name + "\n";
}

std::string ProfileLine(const RuleProfile& p) {
  return p.name;
}

const std::vector<ShippedProfile>& ShippedProfiles() {
  static const std::vector<ShippedProfile> none;
  return none;
}

RuleProfile DefaultProfile(Discipline d) {
  (void)d;
  RuleProfile p;
  p.name = "Percentage of the best";
  return p;
}

JudgedValue ParseJudgedValue(Discipline d, const RuleProfile& p, const std::string& text) {
  (void)d;
  (void)p;
  (void)text;
  return {std::nullopt, "Judged results cannot be read yet"};
}

std::int64_t JudgedMaximum(Discipline d) {
  return d == Discipline::Distance ? 30000 : 10000;
}

std::string JudgedText(Discipline d, std::int64_t hundredths) {
  (void)d;
  return std::to_string(hundredths);
}

}  // namespace zelvora
