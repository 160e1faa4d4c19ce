/*
 * Reads the Settings LogSeparator text from the shared settings file, with "," as default.
 */
#include "monitor_settings.h"

#include "profile.h"
#include "settings.h"

namespace zelvora {

std::string ReadLogSeparator() {
  const IniProfile ini(SettingsFilePath());
  return ReadProfileText(ini, "Settings", "LogSeparator", ",");
}

}  // namespace zelvora
