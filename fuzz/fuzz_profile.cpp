// The settings file: any bytes are a profile; reading it back as written changes nothing, and
// the settings it gives stay within their controls' ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniProfile ini("fuzz.ini", text);
  // Every other line is written back byte for byte.
  if (ini.Text() != text) std::abort();

  SettingsForm form;
  LoadSettings(ini, form);
  for (const TrackBar& bar : {form.distance, form.maxTime, form.penalty}) {
    if (bar.position < bar.min || bar.position > bar.max) std::abort();
  }
  for (const SettingKey& row : kSettingKeys) {
    if (const auto value = ini.Read(row.section, row.key)) ParseProfileInt(*value);
  }

  // What the close writes comes back at the next start.
  SaveSettings(ini, form);
  const IniProfile again("fuzz.ini", ini.Text());
  SettingsForm reloaded;
  LoadSettings(again, reloaded);
  if (reloaded.distance.position != form.distance.position ||
      reloaded.maxTime.position != form.maxTime.position ||
      reloaded.penalty.position != form.penalty.position) {
    std::abort();
  }
  return 0;
}
