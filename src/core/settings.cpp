#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace zelvora {

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::int32_t IntDefault(const SettingKey& row) {
  return *ParseProfileInt(row.defaultValue);
}

}  // namespace

std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string folder =
      (config && config[0] == '/') ? std::string(config) : HomeFolder() + "/.config";
  return folder + "/zelvora.ini";
}

std::optional<std::int32_t> ParseProfileInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (text.starts_with('$') || text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    for (char c : text) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      magnitude = magnitude * 16 + static_cast<unsigned>(d);
    }
    // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1.
    auto bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
      return std::nullopt;
    }
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  if (magnitude > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

std::int32_t ReadProfileInt(const IniProfile& ini, std::string_view section, std::string_view key,
                            std::int32_t def) {
  const auto text = ini.Read(section, key);
  if (!text) return def;
  return ParseProfileInt(*text).value_or(def);
}

bool ReadProfileBool(const IniProfile& ini, std::string_view section, std::string_view key,
                     bool def) {
  return ReadProfileInt(ini, section, key, def ? 1 : 0) != 0;
}

std::string ReadProfileText(const IniProfile& ini, std::string_view section, std::string_view key,
                            std::string_view def) {
  return ini.Read(section, key).value_or(std::string(def));
}

bool SetTrackBarPosition(TrackBar& bar, std::int32_t value) {
  const int clamped = std::clamp<std::int32_t>(value, bar.min, bar.max);
  if (clamped == bar.position) return false;
  bar.position = clamped;
  return true;
}

bool SetCheckBox(bool& box, bool checked) {
  if (box == checked) return false;
  box = checked;
  return true;
}

bool SetRadioButton(std::span<bool> group, std::size_t index, bool checked) {
  if (!checked) {
    group[index] = false;
    return false;
  }
  if (group[index]) return false;
  std::fill(group.begin(), group.end(), false);
  group[index] = true;
  return true;
}

void ApplySwoopMode(SettingsForm& form) {
  const bool normal = form.swoop[kNormalSwoopButton];
  form.distanceVisible = normal;
  form.speedUnitsVisible = normal;
  // The unit buttons have no handler of their own.
  SetRadioButton(form.units, normal ? kKmhButton : kSecButton, true);
}

std::vector<SettingsHandler> LoadSettings(const IniProfile& ini, SettingsForm& form) {
  std::vector<SettingsHandler> ran;
  auto onChange = [&ran](bool changed, SettingsHandler handler) {
    if (changed) ran.push_back(handler);
  };
  for (const SettingKey& row : kSettingKeys) {
    auto flag = [&] { return ReadProfileBool(ini, row.section, row.key, IntDefault(row) != 0); };
    auto number = [&] { return ReadProfileInt(ini, row.section, row.key, IntDefault(row)); };
    auto text = [&] { return ReadProfileText(ini, row.section, row.key, row.defaultValue); };
    switch (row.id) {
      case SettingId::AutoArm:
        SetCheckBox(form.autoArm, flag());
        break;
      case SettingId::AutoSave:
        SetCheckBox(form.autoSave, flag());
        break;
      case SettingId::Distance:
        onChange(SetTrackBarPosition(form.distance, number()), SettingsHandler::TrackBar1Change);
        break;
      case SettingId::MaxTime:
        onChange(SetTrackBarPosition(form.maxTime, number()), SettingsHandler::TrackBar2Change);
        break;
      case SettingId::Penalty:
        onChange(SetTrackBarPosition(form.penalty, number()), SettingsHandler::TrackBar3Change);
        break;
      case SettingId::Kmh:
        SetRadioButton(form.units, kKmhButton, flag());
        break;
      case SettingId::Mph:
        SetRadioButton(form.units, kMphButton, flag());
        break;
      case SettingId::Sec:
        SetRadioButton(form.units, kSecButton, flag());
        break;
      case SettingId::UseNames:
        SetCheckBox(form.useNames, flag());
        break;
      case SettingId::NextName:
        SetCheckBox(form.nextName, flag());
        break;
      case SettingId::Simulate:
        onChange(SetCheckBox(form.simulate, flag()), SettingsHandler::CheckBox5Click);
        break;
      case SettingId::LogSeparator:
        form.logSeparator = text();
        break;
      case SettingId::UseRts:
        SetCheckBox(form.useRts, flag());
        break;
      case SettingId::NormalMode:
      case SettingId::DuoMode: {
        const auto button = row.id == SettingId::NormalMode ? kNormalSwoopButton : kDuoSwoopButton;
        if (SetRadioButton(form.swoop, button, flag())) {
          ApplySwoopMode(form);
          ran.push_back(SettingsHandler::SwoopModeRadioButtonClick);
        }
        break;
      }
      case SettingId::Port:
        form.port = text();
        break;
    }
  }
  return ran;
}

void SaveSettings(IniProfile& ini, const SettingsForm& form) {
  for (const SettingKey& row : kSettingKeys) {
    auto put = [&](bool value) { ini.Write(row.section, row.key, value ? "1" : "0"); };
    auto putInt = [&](const TrackBar& bar) {
      ini.Write(row.section, row.key, std::to_string(bar.position));
    };
    switch (row.id) {
      case SettingId::AutoArm:
        put(form.autoArm);
        break;
      case SettingId::AutoSave:
        put(form.autoSave);
        break;
      case SettingId::Distance:
        putInt(form.distance);
        break;
      case SettingId::MaxTime:
        putInt(form.maxTime);
        break;
      case SettingId::Penalty:
        putInt(form.penalty);
        break;
      case SettingId::Kmh:
        put(form.units[kKmhButton]);
        break;
      case SettingId::Mph:
        put(form.units[kMphButton]);
        break;
      case SettingId::Sec:
        put(form.units[kSecButton]);
        break;
      case SettingId::UseNames:
        put(form.useNames);
        break;
      case SettingId::NextName:
        put(form.nextName);
        break;
      case SettingId::Simulate:
        put(form.simulate);
        break;
      case SettingId::LogSeparator:
        ini.Write(row.section, row.key, form.logSeparator);
        break;
      case SettingId::UseRts:
        put(form.useRts);
        break;
      case SettingId::NormalMode:
        put(form.swoop[kNormalSwoopButton]);
        break;
      case SettingId::DuoMode:
        put(form.swoop[kDuoSwoopButton]);
        break;
      case SettingId::Port:
        ini.Write(row.section, row.key, form.port);
        break;
    }
  }
}

}  // namespace zelvora
