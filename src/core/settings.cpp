#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "home_folder.h"

namespace zelvora {

namespace {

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

namespace {

// The control a key is loaded into and saved from, and the handler a change of it runs.
struct Control {
  bool* box = nullptr;
  TrackBar* bar = nullptr;
  std::span<bool> group;
  std::size_t button = 0;
  std::string* text = nullptr;
  bool* present = nullptr;  // set to whether the file has the key; stored only when true
  std::optional<SettingsHandler> handler;
};

Control Box(bool& box, std::optional<SettingsHandler> handler = {}) {
  Control c;
  c.box = &box;
  c.handler = handler;
  return c;
}

Control Bar(TrackBar& bar, SettingsHandler handler) {
  Control c;
  c.bar = &bar;
  c.handler = handler;
  return c;
}

Control Radio(std::span<bool> group, std::size_t button,
              std::optional<SettingsHandler> handler = {}) {
  Control c;
  c.group = group;
  c.button = button;
  c.handler = handler;
  return c;
}

Control Text(std::string& text) {
  Control c;
  c.text = &text;
  return c;
}

Control ControlOf(SettingId id, SettingsForm& form) {
  constexpr auto kSwoop = SettingsHandler::SwoopModeRadioButtonClick;
  switch (id) {
    case SettingId::AutoArm:
      return Box(form.autoArm);
    case SettingId::AutoSave:
      return Box(form.autoSave);
    case SettingId::Distance:
      return Bar(form.distance, SettingsHandler::TrackBar1Change);
    case SettingId::MaxTime:
      return Bar(form.maxTime, SettingsHandler::TrackBar2Change);
    case SettingId::Penalty:
      return Bar(form.penalty, SettingsHandler::TrackBar3Change);
    case SettingId::Kmh:
      return Radio(form.units, kKmhButton);
    case SettingId::Mph:
      return Radio(form.units, kMphButton);
    case SettingId::Sec:
      return Radio(form.units, kSecButton);
    case SettingId::UseNames:
      return Box(form.useNames);
    case SettingId::NextName:
      return Box(form.nextName);
    case SettingId::Simulate:
      return Box(form.simulate, SettingsHandler::CheckBox5Click);
    case SettingId::LogSeparator:
      return Text(form.logSeparator);
    case SettingId::UseRts:
      return Box(form.useRts);
    case SettingId::NormalMode:
      return Radio(form.swoop, kNormalSwoopButton, kSwoop);
    case SettingId::DuoMode:
      return Radio(form.swoop, kDuoSwoopButton, kSwoop);
    case SettingId::Port: {
      Control c = Text(form.port);
      c.present = &form.portChosen;
      return c;
    }
  }
  return {};
}

}  // namespace

std::vector<SettingsHandler> LoadSettings(const IniProfile& ini, SettingsForm& form) {
  std::vector<SettingsHandler> ran;
  for (const SettingKey& row : kSettingKeys) {
    const Control c = ControlOf(row.id, form);
    bool changed = false;
    if (c.present) *c.present = ini.Read(row.section, row.key).has_value();
    if (c.text) {
      *c.text = ReadProfileText(ini, row.section, row.key, row.defaultValue);
    } else if (c.bar) {
      changed =
          SetTrackBarPosition(*c.bar, ReadProfileInt(ini, row.section, row.key, IntDefault(row)));
    } else {
      const bool on = ReadProfileBool(ini, row.section, row.key, IntDefault(row) != 0);
      changed = c.box ? SetCheckBox(*c.box, on) : SetRadioButton(c.group, c.button, on);
    }
    if (!changed || !c.handler) continue;
    // The swoop handler only touches the form; the others act on the window's widgets.
    if (*c.handler == SettingsHandler::SwoopModeRadioButtonClick) ApplySwoopMode(form);
    ran.push_back(*c.handler);
  }
  return ran;
}

void SaveSettings(IniProfile& ini, const SettingsForm& form) {
  // ControlOf hands out pointers into the form; saving only reads through them.
  SettingsForm& controls = const_cast<SettingsForm&>(form);
  for (const SettingKey& row : kSettingKeys) {
    const Control c = ControlOf(row.id, controls);
    if (c.present && !*c.present) continue;
    std::string value;
    if (c.text) {
      value = *c.text;
    } else if (c.bar) {
      value = std::to_string(c.bar->position);
    } else {
      value.assign(1, (c.box ? *c.box : c.group[c.button]) ? '1' : '0');
    }
    ini.Write(row.section, row.key, value);
  }
}

}  // namespace zelvora
