/*
 * Reads and writes the settings file through the kSettingKeys table, and models how the window's
 * controls react when a value is put in from code. ParseProfileInt and the ReadProfile helpers
 * turn file text into values, falling back to defaults. The Set helpers apply the rules of each
 * control and report whether its handler would run. LoadSettings walks the table in order, passes
 * each value through those rules and collects the handlers that fired. SaveSettings and FormValue
 * write the values back in the same order, and a compile-time check keeps each row bound to
 * exactly one form slot of its type.
 */
#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "home_folder.h"

namespace zelvora {

namespace {

// Gives the value of one hex digit of either case, or -1 so that the caller rejects the whole
// text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Int and Bool rows keep their defaults as file text, and the optional is dereferenced unchecked,
// so each such default must parse: "1" gives 1, "8088" gives 8088.
std::int32_t IntDefault(const SettingKey& row) {
  return *ParseProfileInt(row.defaultValue);
}

}  // namespace

std::string SettingsFilePath() {
  // Only an absolute path is taken. An unset, empty or relative value falls back to the home
  // folder's .config.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string folder =
      (config && config[0] == '/') ? std::string(config) : HomeFolder() + "/.config";
  return folder + "/zelvora.ini";
}

std::optional<std::int32_t> ParseProfileInt(std::string_view text) {
  bool negative = false;
  // One sign is taken before the hex or decimal prefix, so "-$1" and "+0x10" are accepted. A
  // second sign fails as a non-digit.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (text.starts_with('$') || text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    // The cap of eight digits keeps the value within 32 bits, so the 64-bit sum cannot overflow. A
    // bare prefix such as "0x" is rejected.
    if (text.empty() || text.size() > 8) return std::nullopt;
    for (char c : text) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      magnitude = magnitude * 16 + static_cast<unsigned>(d);
    }
    // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1.
    auto bits = static_cast<std::uint32_t>(magnitude);
    // A minus on hex negates the 32-bit pattern modulo 2^32: "-$1" becomes 0xFFFFFFFF, which reads
    // as -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  // Empty text, or a sign with nothing after it, is not a number.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    // The limit is one past INT32_MAX, so "-2147483648" can still be read. The check runs inside
    // the loop, so a long run of digits stops before the 64-bit sum overflows.
    if (magnitude > std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
      return std::nullopt;
    }
  }
  // The negation is done in 64 bits: 2147483648 becomes INT32_MIN, which fits.
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  // A positive 2147483648 passes the loop's limit but is refused here.
  if (magnitude > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

std::int32_t ReadProfileInt(const IniProfile& ini, std::string_view section, std::string_view key,
                            std::int32_t def) {
  const auto text = ini.Read(section, key);
  // A missing key and text that does not parse, such as "12x", both give def.
  if (!text) return def;
  return ParseProfileInt(*text).value_or(def);
}

bool ReadProfileBool(const IniProfile& ini, std::string_view section, std::string_view key,
                     bool def) {
  // Any non-zero number, for example "2" or "-1", is true.
  return ReadProfileInt(ini, section, key, def ? 1 : 0) != 0;
}

std::string ReadProfileText(const IniProfile& ini, std::string_view section, std::string_view key,
                            std::string_view def) {
  return ini.Read(section, key).value_or(std::string(def));
}

bool SetTrackBarPosition(TrackBar& bar, std::int32_t value) {
  // A distance bar of 1..100 given 500 moves to 100. Given 100 again, it reports no change.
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
  // Clearing a button leaves its siblings alone and never reports a handler run, even when the
  // button was checked.
  if (!checked) {
    group[index] = false;
    return false;
  }
  // Checking a button that is already checked is no change. Otherwise all siblings are cleared
  // first, so this button ends up the only one set.
  if (group[index]) return false;
  std::fill(group.begin(), group.end(), false);
  group[index] = true;
  return true;
}

// Only the Normal button is read, so any state with it clear is handled as Duo.
void ApplySwoopMode(SettingsForm& form) {
  const bool normal = form.swoop[kNormalSwoopButton];
  form.distanceVisible = normal;
  form.speedUnitsVisible = normal;
  // The unit buttons have no handler of their own.
  SetRadioButton(form.units, normal ? kKmhButton : kSecButton, true);
}

namespace {

// Each key has exactly the slot of its type, and its own control.
consteval bool TableIsSound() {
  // A failing row stops the build through the static_assert below. The inner loop compares each
  // control name with those of all earlier rows.
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    const SettingKey& row = kSettingKeys[i];
    const FormSlot& f = row.slot;
    const int slots =
        (f.box != nullptr) + (f.bar != nullptr) + (f.group != nullptr) + (f.text != nullptr);
    if (slots != 1) return false;
    // A Bool row may use either a check box or one button of a radio group.
    if (row.type == SettingType::Bool && !f.box && !f.group) return false;
    if (row.type == SettingType::Int && !f.bar) return false;
    if (row.type == SettingType::Text && !f.text) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string_view(kSettingKeys[j].control) == row.control) return false;
    }
  }
  return true;
}
static_assert(TableIsSound());

}  // namespace

std::string FormValue(const SettingsForm& form, const SettingKey& row) {
  const FormSlot& f = row.slot;
  // Slots are tried as text, then bar, then box or group. TableIsSound ensures exactly one of them
  // is set.
  if (f.text) return form.*f.text;
  if (f.bar) return std::to_string((form.*f.bar).position);
  // The group accessor hands out a view of the form's own buttons; reading only.
  const bool on = f.box ? form.*f.box : f.group(const_cast<SettingsForm&>(form))[f.button];
  return on ? "1" : "0";
}

void SetFormValue(SettingsForm& form, const SettingKey& row, const std::string& value) {
  const FormSlot& f = row.slot;
  // A bar takes any parsed number without clamping, and unparsable text keeps its position.
  // Booleans are true for anything but "0".
  if (f.text) {
    form.*f.text = value;
  } else if (f.bar) {
    (form.*f.bar).position = ParseProfileInt(value).value_or((form.*f.bar).position);
  } else if (f.box) {
    form.*f.box = value != "0";
  } else {
    f.group(form)[f.button] = value != "0";
  }
}

std::vector<SettingsHandler> LoadSettings(const IniProfile& ini, SettingsForm& form) {
  std::vector<SettingsHandler> ran;
  for (const SettingKey& row : kSettingKeys) {
    const FormSlot& f = row.slot;
    bool changed = false;
    // The flag records whether the key is in the file at all, so SaveSettings writes back only a
    // value the file already had, or one the flag was later set for.
    if (f.storedIf) form.*f.storedIf = ini.Read(row.section, row.key).has_value();
    if (f.text) {
      form.*f.text = ReadProfileText(ini, row.section, row.key, row.defaultValue);
    } else if (f.bar) {
      // A change is reported only when the clamped value differs from the current position, so a
      // stored value equal to the design's value runs no handler.
      changed = SetTrackBarPosition(form.*f.bar,
                                    ReadProfileInt(ini, row.section, row.key, IntDefault(row)));
    } else {
      // With NormalMode=0 and DuoMode=1, the Normal row clears swoop[0] and reports nothing. The
      // Duo row then checks swoop[1] and reports a change, and ApplySwoopMode hides the distance
      // and checks Sec, overriding the Units rows read earlier.
      const bool on = ReadProfileBool(ini, row.section, row.key, IntDefault(row) != 0);
      changed = f.box ? SetCheckBox(form.*f.box, on) : SetRadioButton(f.group(form), f.button, on);
    }
    // Text rows never count as changed, so they run no handler.
    if (!changed || !row.handler) continue;
    // The swoop handler only touches the form; the others act on the window's widgets.
    if (*row.handler == SettingsHandler::SwoopModeRadioButtonClick) ApplySwoopMode(form);
    ran.push_back(*row.handler);
  }
  return ran;
}

void SaveSettings(IniProfile& ini, const SettingsForm& form) {
  for (const SettingKey& row : kSettingKeys) {
    // Rows with a stored-if flag are skipped while it is false. Every other row is written,
    // whether or not it holds its default.
    if (row.slot.storedIf && !(form.*row.slot.storedIf)) continue;
    ini.Write(row.section, row.key, FormValue(form, row));
  }
}

}  // namespace zelvora
