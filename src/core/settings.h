// The settings file and the model of the settings controls it fills.
//
// The window copies a SettingsForm into its widgets after LoadSettings and back before
// SaveSettings; the rules of the controls (a value put in from code acts only when it changes
// the control) live here so that start-up can be tested without a display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile.h"

namespace zelvora {

enum class SettingType : std::uint8_t { Bool, Int, Text };

enum class SettingId : std::uint8_t {
  AutoArm,
  AutoSave,
  Distance,
  MaxTime,
  Penalty,
  Kmh,
  Mph,
  Sec,
  UseNames,
  NextName,
  CompetitorList,
  Simulate,
  LogSeparator,
  UseRts,
  NormalMode,
  DuoMode,
  Port,
  WebEnabled,
  WebPort,
  WebNetwork,
  WebAddress,
  BrokerUrl,
  BrokerCourse,
  BrokerUser,
  BrokerPasswordFile,
  BrokerCaFile,
  ReplayEnabled,
  ReplayDevice,
  ReplayMode,
  ReplayPipeline,
  ReplayBufferSeconds,
  ReplayPreRollMs,
  ReplayPostRollMs,
  ReplayCameraDelayMs,
  ReplayExitStill,
};

// The gate port's device when neither --port= nor the settings file names one.
inline constexpr const char* kDefaultGateDevice = "/dev/ttyS0";

struct TrackBar {
  int min;
  int max;
  int position;
};

enum UnitButton : std::size_t { kKmhButton = 0, kMphButton = 1, kSecButton = 2 };
enum SwoopButton : std::size_t { kNormalSwoopButton = 0, kDuoSwoopButton = 1 };

// The settings controls, with the values of the form's design.
struct SettingsForm {
  bool autoArm = true;                            // CheckBox1 "Auto arm"
  bool autoSave = true;                           // CheckBox4 "Auto save on exit"
  TrackBar distance{1, 100, 30};                  // TrackBar1, meters
  TrackBar maxTime{1, 15, 1};                     // TrackBar2, seconds
  TrackBar penalty{1, 30, 5};                     // TrackBar3, seconds
  std::array<bool, 3> units{true, false, false};  // km/h, Mph, Time (sec.)
  bool useNames = true;                           // "Use Names"
  bool nextName = true;                           // "Auto select next name"
  bool simulate = true;                           // CheckBox5 "Manual"
  std::string logSeparator = ";";                 // "Logfile separator"
  bool useRts = false;                            // CheckBox6 "Use extra pin (RTS)"
  std::array<bool, 2> swoop{true, false};         // Normal, Duo
  std::string port = kDefaultGateDevice;          // gate-port device, or "simulated"
  // Whether the user chose the device (a "Port" key in the file, or a choice in the window):
  // only then is it stored, so a start script may pick its own fallback until the user does.
  bool portChosen = false;
  // The live results server, started with the program: on by default, this computer only
  // until opened to the local network (on `webAddress`, or every address when it is empty).
  bool webEnabled = true;
  TrackBar webPort{1, 65535, 8088};
  bool webNetwork = false;
  std::string webAddress;
  // The MQTT broker: off while the URL is empty. Never a password here: the password file
  // names the file that holds it.
  std::string brokerUrl;
  std::string brokerCourse = "main";
  std::string brokerUser;
  std::string brokerPasswordFile;
  std::string brokerCaFile;  // mqtts: a private certificate authority
  // The replay camera, off by default; taken at the next start. `replayPipeline`, a whole
  // source description (an IP camera), wins over the V4L2 device and its mode when set.
  std::string replayDevice = "/dev/video0";
  std::string replayMode = "1280x720@60 MJPEG";
  std::string replayPipeline;
  TrackBar replayBufferSeconds{5, 120, 20};      // how far back the camera's ring reaches
  TrackBar replayPreRollMs{0, 10'000, 2'000};    // a clip starts this long before the entry
  TrackBar replayPostRollMs{0, 10'000, 2'000};   // and ends this long after the exit
  TrackBar replayCameraDelayMs{-500, 2'000, 0};  // the camera's own latency, measured once
  bool replayEnabled = false;                    // (beside the other flag: no padding)
  bool replayExitStill = false;                  // the results sheet shows each run's exit frame
  // The competitor list file in use (its name's own bytes), taken again at the next start;
  // stored only once there is one.
  std::string competitorList;
  bool competitorListChosen = false;
  // Shown only in "Normal": TrackBar1 with Label7 and Label8, and the two speed units.
  bool distanceVisible = true;
  bool speedUnitsVisible = true;
};

// The handlers a change of a control runs.
enum class SettingsHandler : std::uint8_t {
  CheckBox5Click,             // "Manual": shows or hides "ENTRY" and "EXIT"
  TrackBar1Change,            // distance labels and status bar panel 2
  TrackBar2Change,            // longest-run interval and Label6
  TrackBar3Change,            // Label10
  SwoopModeRadioButtonClick,  // done by ApplySwoopMode
};

inline std::span<bool> UnitButtons(SettingsForm& form) {
  return form.units;
}
inline std::span<bool> SwoopButtons(SettingsForm& form) {
  return form.swoop;
}

// Where the form keeps a key's value: a check box, a track bar, one button of a radio group, or
// a text.
struct FormSlot {
  bool SettingsForm::*box = nullptr;
  TrackBar SettingsForm::*bar = nullptr;
  std::span<bool> (*group)(SettingsForm&) = nullptr;
  std::size_t button = 0;
  std::string SettingsForm::*text = nullptr;
  bool SettingsForm::*storedIf = nullptr;  // the key is stored only while this is true
};

// One key of the settings file, the window's control that shows it (by the control's name),
// where the form keeps it and the handler a change of it runs. This table alone drives
// loading, saving and the binding of the controls.
struct SettingKey {  // NOLINT(cppcoreguidelines-pro-type-member-init): the table sets all
  SettingId id;
  const char* section;
  const char* key;
  SettingType type;
  const char* defaultValue;  // as it would be written in the file
  const char* control;
  FormSlot slot;
  std::optional<SettingsHandler> handler;
};

// Read and written in this order. The order matters: the units come before the swoop mode, so
// a stored "Duo" overrides the stored unit; and a new file gets its sections in the order of
// their first use here.
inline constexpr std::array<SettingKey, 35> kSettingKeys{{
    {SettingId::AutoArm,
     "Settings",
     "AutoArm",
     SettingType::Bool,
     "1",
     "CheckBox1",
     {.box = &SettingsForm::autoArm},
     {}},
    {SettingId::AutoSave,
     "Settings",
     "AutoSave",
     SettingType::Bool,
     "1",
     "CheckBox4",
     {.box = &SettingsForm::autoSave},
     {}},
    {SettingId::Distance,
     "Measurement",
     "Distance",
     SettingType::Int,
     "30",
     "TrackBar1",
     {.bar = &SettingsForm::distance},
     SettingsHandler::TrackBar1Change},
    {SettingId::MaxTime,
     "Measurement",
     "MaxTime",
     SettingType::Int,
     "7",
     "TrackBar2",
     {.bar = &SettingsForm::maxTime},
     SettingsHandler::TrackBar2Change},
    {SettingId::Penalty,
     "Settings",
     "Penalty",
     SettingType::Int,
     "5",
     "TrackBar3",
     {.bar = &SettingsForm::penalty},
     SettingsHandler::TrackBar3Change},
    {SettingId::Kmh,
     "Units",
     "Kmh",
     SettingType::Bool,
     "1",
     "KmhRadioButton",
     {.group = UnitButtons, .button = kKmhButton},
     {}},
    {SettingId::Mph,
     "Units",
     "Mph",
     SettingType::Bool,
     "0",
     "MphRadioButton",
     {.group = UnitButtons, .button = kMphButton},
     {}},
    {SettingId::Sec,
     "Units",
     "Sec",
     SettingType::Bool,
     "0",
     "SecRadioButton",
     {.group = UnitButtons, .button = kSecButton},
     {}},
    {SettingId::UseNames,
     "Tools",
     "UseNames",
     SettingType::Bool,
     "1",
     "UseNamesCheckBox",
     {.box = &SettingsForm::useNames},
     {}},
    {SettingId::NextName,
     "Tools",
     "NextName",
     SettingType::Bool,
     "1",
     "NextNameCheckBox",
     {.box = &SettingsForm::nextName},
     {}},
    {SettingId::CompetitorList,
     "Tools",
     "List",
     SettingType::Text,
     "",
     "ComboBox1",
     {.text = &SettingsForm::competitorList, .storedIf = &SettingsForm::competitorListChosen},
     {}},
    {SettingId::Simulate,
     "Diagnostics",
     "Simulate",
     SettingType::Bool,
     "1",
     "CheckBox5",
     {.box = &SettingsForm::simulate},
     SettingsHandler::CheckBox5Click},
    {SettingId::LogSeparator,
     "Settings",
     "LogSeparator",
     SettingType::Text,
     ",",
     "LogfileSeparatorText",
     {.text = &SettingsForm::logSeparator},
     {}},
    {SettingId::UseRts,
     "Hardware",
     "Use RTS",
     SettingType::Bool,
     "0",
     "CheckBox6",
     {.box = &SettingsForm::useRts},
     {}},
    {SettingId::NormalMode,
     "Settings",
     "NormalMode",
     SettingType::Bool,
     "1",
     "NormalSwoopRadioButton",
     {.group = SwoopButtons, .button = kNormalSwoopButton},
     SettingsHandler::SwoopModeRadioButtonClick},
    {SettingId::DuoMode,
     "Settings",
     "DuoMode",
     SettingType::Bool,
     "0",
     "DuoSwoopRadioButton",
     {.group = SwoopButtons, .button = kDuoSwoopButton},
     SettingsHandler::SwoopModeRadioButtonClick},
    {SettingId::Port,
     "Hardware",
     "Port",
     SettingType::Text,
     kDefaultGateDevice,
     "PortComboBox",
     {.text = &SettingsForm::port, .storedIf = &SettingsForm::portChosen},
     {}},
    {SettingId::WebEnabled,
     "Web",
     "Enabled",
     SettingType::Bool,
     "1",
     "WebEnabledCheckBox",
     {.box = &SettingsForm::webEnabled},
     {}},
    {SettingId::WebPort,
     "Web",
     "Port",
     SettingType::Int,
     "8088",
     "WebPortSpinBox",
     {.bar = &SettingsForm::webPort},
     {}},
    {SettingId::WebNetwork,
     "Web",
     "Network",
     SettingType::Bool,
     "0",
     "WebNetworkCheckBox",
     {.box = &SettingsForm::webNetwork},
     {}},
    {SettingId::WebAddress,
     "Web",
     "Address",
     SettingType::Text,
     "",
     "WebAddressText",
     {.text = &SettingsForm::webAddress},
     {}},
    {SettingId::BrokerUrl,
     "Broker",
     "URL",
     SettingType::Text,
     "",
     "BrokerUrlText",
     {.text = &SettingsForm::brokerUrl},
     {}},
    {SettingId::BrokerCourse,
     "Broker",
     "Course",
     SettingType::Text,
     "main",
     "BrokerCourseText",
     {.text = &SettingsForm::brokerCourse},
     {}},
    {SettingId::BrokerUser,
     "Broker",
     "User",
     SettingType::Text,
     "",
     "BrokerUserText",
     {.text = &SettingsForm::brokerUser},
     {}},
    {SettingId::BrokerPasswordFile,
     "Broker",
     "PasswordFile",
     SettingType::Text,
     "",
     "BrokerPasswordFileText",
     {.text = &SettingsForm::brokerPasswordFile},
     {}},
    {SettingId::BrokerCaFile,
     "Broker",
     "CaFile",
     SettingType::Text,
     "",
     "BrokerCaFileText",
     {.text = &SettingsForm::brokerCaFile},
     {}},
    {SettingId::ReplayEnabled,
     "Replay",
     "Enabled",
     SettingType::Bool,
     "0",
     "ReplayEnabledCheckBox",
     {.box = &SettingsForm::replayEnabled},
     {}},
    {SettingId::ReplayDevice,
     "Replay",
     "Device",
     SettingType::Text,
     "/dev/video0",
     "ReplayDeviceText",
     {.text = &SettingsForm::replayDevice},
     {}},
    {SettingId::ReplayMode,
     "Replay",
     "Mode",
     SettingType::Text,
     "1280x720@60 MJPEG",
     "ReplayModeText",
     {.text = &SettingsForm::replayMode},
     {}},
    {SettingId::ReplayPipeline,
     "Replay",
     "Pipeline",
     SettingType::Text,
     "",
     "ReplayPipelineText",
     {.text = &SettingsForm::replayPipeline},
     {}},
    {SettingId::ReplayBufferSeconds,
     "Replay",
     "BufferSeconds",
     SettingType::Int,
     "20",
     "ReplayBufferSpinBox",
     {.bar = &SettingsForm::replayBufferSeconds},
     {}},
    {SettingId::ReplayPreRollMs,
     "Replay",
     "PreRollMs",
     SettingType::Int,
     "2000",
     "ReplayPreRollSpinBox",
     {.bar = &SettingsForm::replayPreRollMs},
     {}},
    {SettingId::ReplayPostRollMs,
     "Replay",
     "PostRollMs",
     SettingType::Int,
     "2000",
     "ReplayPostRollSpinBox",
     {.bar = &SettingsForm::replayPostRollMs},
     {}},
    {SettingId::ReplayCameraDelayMs,
     "Replay",
     "CameraDelayMs",
     SettingType::Int,
     "0",
     "ReplayCameraDelaySpinBox",
     {.bar = &SettingsForm::replayCameraDelayMs},
     {}},
    {SettingId::ReplayExitStill,
     "Replay",
     "ExitStill",
     SettingType::Bool,
     "0",
     "ReplayExitStillCheckBox",
     {.box = &SettingsForm::replayExitStill},
     {}},
}};

// A key's value in the form as the file writes it ("1"/"0", a number, a text), and back, as the
// window copies its controls: straight, without the rules of LoadSettings.
std::string FormValue(const SettingsForm& form, const SettingKey& row);
void SetFormValue(SettingsForm& form, const SettingKey& row, const std::string& value);

// `$XDG_CONFIG_HOME/zelvora.ini`, or `~/.config/zelvora.ini` when that is unset, empty or not
// an absolute path. One place for every working folder.
std::string SettingsFilePath();

// A whole number as the profile reader takes it: optional sign, then decimal digits, or hex
// digits after "0x", "0X" or "$" (up to 8, read as a 32-bit pattern). Anything else, trailing
// characters and decimal overflow included, is nullopt.
std::optional<std::int32_t> ParseProfileInt(std::string_view text);

// Values with the defaults of the file format: a missing key or a value that is not a whole
// number gives `def`; booleans are integers, non-zero meaning true.
std::int32_t ReadProfileInt(const IniProfile& ini, std::string_view section, std::string_view key,
                            std::int32_t def);
bool ReadProfileBool(const IniProfile& ini, std::string_view section, std::string_view key,
                     bool def);
std::string ReadProfileText(const IniProfile& ini, std::string_view section, std::string_view key,
                            std::string_view def);

// The rules of the controls when a value is put in from code. Each returns whether the
// control's handler runs.
// A track bar clamps to its range and changes only when its position changes.
bool SetTrackBarPosition(TrackBar& bar, std::int32_t value);
// A check box changes only when its state changes.
bool SetCheckBox(bool& box, bool checked);
// Checking a button that was not checked clears its siblings and runs its click handler;
// clearing one only clears it.
bool SetRadioButton(std::span<bool> group, std::size_t index, bool checked);

// SwoopModeRadioButtonClick: "Normal" shows the distance and the speed units and checks
// "km/h"; otherwise ("Duo") hides them and checks "Time (sec.)".
void ApplySwoopMode(SettingsForm& form);

// Puts each value of the table into the form, in order, under the rules above; the swoop
// handler is applied to the form. Returns the handlers that ran, in order, so that the window
// can do their effects on its own widgets.
std::vector<SettingsHandler> LoadSettings(const IniProfile& ini, SettingsForm& form);

// Writes the values in table order, "Port" only when the user chose a device and "List" only
// once a list was in use (Save() is left to the caller).
void SaveSettings(IniProfile& ini, const SettingsForm& form);

}  // namespace zelvora
