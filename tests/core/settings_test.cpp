/*
 * Tests the settings layer. LoadSettings reads an IniProfile into a SettingsForm, parsing and
 * clamping values and returning the handlers it ran. SaveSettings writes the form back while
 * keeping the file's layout. The helpers for bars, check boxes and radio buttons are tested on
 * their own. SettingsFilePath and the journal folder are derived from the environment and the
 * password database. Describe turns a whole form into one string, and With edits kDefaults, so
 * each table row states the full expected form.
 */
#include "settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "journal.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;
using H = SettingsHandler;

// The whole form in one line, so a table row shows every control at once.
std::string Describe(const SettingsForm& f) {
  // Maps a bool to '1' or '0', so each check box and button takes one character.
  auto b = [](bool v) { return v ? '1' : '0'; };
  std::string s;
  s += "arm=";
  s += b(f.autoArm);
  s += " save=";
  s += b(f.autoSave);
  s += " dist=" + std::to_string(f.distance.position);
  s += " max=" + std::to_string(f.maxTime.position);
  s += " pen=" + std::to_string(f.penalty.position);
  s += " units=";
  // Prints the three unit buttons in array order, so "100" means the first button is checked and
  // the other two are clear.
  for (bool u : f.units) s += b(u);
  s += " names=";
  s += b(f.useNames);
  s += " next=";
  s += b(f.nextName);
  s += " manual=";
  s += b(f.simulate);
  s += " sep='" + f.logSeparator + "' rts=";
  s += b(f.useRts);
  s += " swoop=";
  for (bool w : f.swoop) s += b(w);
  // "(chosen)" appears only when portChosen is set, so a row can tell a device read from the file
  // apart from the built-in default.
  s += " port=" + f.port + (f.portChosen ? " (chosen)" : "") + " shown=";
  s += b(f.distanceVisible);
  // Two digits follow "shown=": distance visibility, then speed-units visibility.
  s += b(f.speedUnitsVisible);
  return s;
}

// What a start without a settings file gives: the table's defaults over the design values.
const std::string kDefaults =
    "arm=1 save=1 dist=30 max=7 pen=5 units=100 names=1 next=1 manual=1 sep=',' rts=0 "
    "swoop=10 port=/dev/ttyS0 shown=11";

// kDefaults with one piece replaced, e.g. With("max=7", "max=15").
std::string With(std::initializer_list<std::pair<std::string, std::string>> changes) {
  std::string s = kDefaults;
  // Replaces the first occurrence of each piece. A piece that is not found throws, so a typo in a
  // row fails loudly instead of quietly expecting the defaults. For example, "max=7" becomes
  // "max=15" and the rest of the string stays unchanged.
  for (const auto& [from, to] : changes) {
    const auto at = s.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + from);
    s.replace(at, from.size(), to);
  }
  return s;
}

struct LoadCase {
  const char* label;
  // Lets gtest print a failing parameter by its label instead of dumping the bytes of the struct.
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }
  std::optional<std::string> file;  // nullopt: no settings file
  std::string form;
  std::vector<SettingsHandler> handlers;
};

class LoadSettingsTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettingsTable, GivesTheseControlsAndRunsTheseHandlers) {
  const LoadCase& c = GetParam();
  TempFolder dir;
  // With no file text, nothing is written, and the profile is opened on a path that does not
  // exist.
  if (c.file) dir.Write("zelvora.ini", *c.file);
  const IniProfile ini(dir / "zelvora.ini");
  SettingsForm form;
  const auto handlers = LoadSettings(ini, form);
  EXPECT_EQ(Describe(form), c.form);
  EXPECT_EQ(handlers, c.handlers);
}

// A bar handler runs only when its position moves away from the design position. In OutOfRangeLow,
// Distance 0 clamps to 1, which is away from 30, so TrackBar1Change runs. MaxTime 0 clamps to 1,
// which is the design position, so TrackBar2Change does not. In HexAndDollar, 0x1E is 30, so the
// distance does not move, while $f is 15 and does move the longest-run bar.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadSettingsTable,
    ::testing::Values(
        // Only the longest-run bar moves off its design position (1 -> 7).
        LoadCase{"MissingFile", std::nullopt, kDefaults, {H::TrackBar2Change}},
        LoadCase{"EmptyFile", "", kDefaults, {H::TrackBar2Change}},
        LoadCase{"MissingKeys",
                 "[Settings]\nAutoSave=0\n[Measurement]\nMaxTime=1\n",
                 With({{"save=1", "save=0"}, {"max=7", "max=1"}}),
                 {}},
        LoadCase{"HexAndDollar",
                 "[Measurement]\nDistance=0x1E\nMaxTime=$f\n[Settings]\nPenalty=0X0A\n",
                 With({{"max=7", "max=15"}, {"pen=5", "pen=10"}}),
                 {H::TrackBar2Change, H::TrackBar3Change}},
        LoadCase{"BooleansAreIntegers",
                 "[Settings]\nAutoArm=yes\nAutoSave=0x0\n[Tools]\nUseNames=2\nNextName=-1\n"
                 "[Hardware]\nUse RTS=$1\n",
                 With({{"save=1", "save=0"}, {"rts=0", "rts=1"}}),
                 {H::TrackBar2Change}},
        LoadCase{"NotAWholeNumberGivesTheDefault",
                 "[Measurement]\nDistance=12abc\nMaxTime=3.5\n[Settings]\nPenalty=0x\n"
                 "AutoArm=\n",
                 kDefaults,
                 {H::TrackBar2Change}},
        LoadCase{"QuotesAndBlanks",
                 "[Settings]\n  LogSeparator =  \" ; \"  \n[Measurement]\n Distance = '45' \n",
                 With({{"dist=30", "dist=45"}, {"sep=','", "sep=' ; '"}}),
                 {H::TrackBar1Change, H::TrackBar2Change}},
        LoadCase{"NamesInAnyCase",
                 "[SETTINGS]\nautoarm=0\n[hardware]\nuse rts=1\n",
                 With({{"arm=1", "arm=0"}, {"rts=0", "rts=1"}}),
                 {H::TrackBar2Change}},
        LoadCase{"OutOfRangeLow",
                 "[Measurement]\nDistance=0\nMaxTime=0\n[Settings]\nPenalty=-3\n",
                 With({{"dist=30", "dist=1"}, {"max=7", "max=1"}, {"pen=5", "pen=1"}}),
                 {H::TrackBar1Change, H::TrackBar3Change}},
        LoadCase{"OutOfRangeHigh",
                 "[Measurement]\nDistance=250\nMaxTime=99\n[Settings]\nPenalty=31\n",
                 With({{"dist=30", "dist=100"}, {"max=7", "max=15"}, {"pen=5", "pen=30"}}),
                 {H::TrackBar1Change, H::TrackBar2Change, H::TrackBar3Change}},
        LoadCase{"AllUnitsZero",
                 "[Units]\nKmh=0\nMph=0\nSec=0\n",
                 With({{"units=100", "units=000"}}),
                 {H::TrackBar2Change}},
        LoadCase{"KmhAndMphBothSet",
                 "[Units]\nKmh=1\nMph=1\nSec=0\n",
                 With({{"units=100", "units=010"}}),
                 {H::TrackBar2Change}},
        // "Normal" is checked by design already, so the stored unit survives.
        LoadCase{"NormalKeepsMph",
                 "[Units]\nKmh=0\nMph=1\n[Settings]\nNormalMode=1\nDuoMode=0\n",
                 With({{"units=100", "units=010"}}),
                 {H::TrackBar2Change}},
        LoadCase{
            "DuoStored",
            "[Units]\nKmh=1\nMph=0\nSec=0\n[Settings]\nNormalMode=0\nDuoMode=1\n",
            With({{"units=100", "units=001"}, {"swoop=10", "swoop=01"}, {"shown=11", "shown=00"}}),
            {H::TrackBar2Change, H::SwoopModeRadioButtonClick}},
        LoadCase{
            "NormalAndDuoBothSet",
            "[Settings]\nNormalMode=1\nDuoMode=1\n",
            With({{"units=100", "units=001"}, {"swoop=10", "swoop=01"}, {"shown=11", "shown=00"}}),
            {H::TrackBar2Change, H::SwoopModeRadioButtonClick}},
        LoadCase{"NoSwoopMode",
                 "[Settings]\nNormalMode=0\nDuoMode=0\n",
                 With({{"swoop=10", "swoop=00"}}),
                 {H::TrackBar2Change}},
        LoadCase{"ManualCleared",
                 "[Diagnostics]\nSimulate=0\n",
                 With({{"manual=1", "manual=0"}}),
                 {H::TrackBar2Change, H::CheckBox5Click}},
        LoadCase{"EmptySeparator",
                 "[Settings]\nLogSeparator=\n",
                 With({{"sep=','", "sep=''"}}),
                 {H::TrackBar2Change}},
        LoadCase{"OtherPort",
                 "[Hardware]\nPort = simulated\n",
                 With({{"port=/dev/ttyS0", "port=simulated (chosen)"}}),
                 {H::TrackBar2Change}},
        LoadCase{"UnknownSectionsIgnored",
                 "[Display]\nAutoArm=0\nDistance=5\n[Settings]\nExtra=1\n",
                 kDefaults,
                 {H::TrackBar2Change}},
        // Handlers run in the order of the table's rows.
        LoadCase{"EveryHandler",
                 "[Settings]\nPenalty=9\nDuoMode=1\nNormalMode=0\n[Measurement]\nMaxTime=3\n"
                 "Distance=50\n[Diagnostics]\nSimulate=0\n",
                 With({{"dist=30", "dist=50"},
                       {"max=7", "max=3"},
                       {"pen=5", "pen=9"},
                       {"units=100", "units=001"},
                       {"manual=1", "manual=0"},
                       {"swoop=10", "swoop=01"},
                       {"shown=11", "shown=00"}}),
                 {H::TrackBar1Change, H::TrackBar2Change, H::TrackBar3Change, H::CheckBox5Click,
                  H::SwoopModeRadioButtonClick}}),
    [](const auto& info) { return std::string(info.param.label); });

// Accepts an optional sign, then decimal digits, 0x or 0X hex, or $ hex. Hex is read as 32 bits,
// so $FFFFFFFF gives -1, while a decimal 2147483648 does not fit and is rejected. Any trailing or
// foreign character rejects the whole text.
TEST(ParseProfileInt, WholeNumbersOnly) {
  const std::vector<std::pair<const char*, std::optional<std::int32_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"0x1f", 31},
      {"0X1F", 31},
      {"$1F", 31},
      {"$FFFFFFFF", -1},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"$100000000", {}},
      {"", {}},
      {"-", {}},
      {"0x", {}},
      {"$", {}},
      {"1 2", {}},
      {"yes", {}},
      {"1.0", {}},
      {"0x1g", {}},
      {"\xD9\xA1", {}}};
  // The text is printed in quotes, so an empty or blank case is still visible in a failure.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseProfileInt(text), expected) << '"' << text << '"';
  }
}

TEST(Controls, TrackBarClampsAndChangesOnlyWhenThePositionMoves) {
  // The bar is limited to 1..15 and starts at 1.
  TrackBar bar{1, 15, 1};
  EXPECT_FALSE(SetTrackBarPosition(bar, 1));
  EXPECT_FALSE(SetTrackBarPosition(bar, -40));  // clamps to 1, where it is already
  EXPECT_TRUE(SetTrackBarPosition(bar, 99));
  EXPECT_EQ(bar.position, 15);
  // 16 clamps to 15, where the bar already sits, so no change is reported.
  EXPECT_FALSE(SetTrackBarPosition(bar, 16));
}

TEST(Controls, RadioButtonRules) {
  // The first button starts checked, as a radio group would.
  std::array<bool, 3> group{true, false, false};
  EXPECT_FALSE(SetRadioButton(group, 0, true));  // already checked: nothing runs
  EXPECT_TRUE(SetRadioButton(group, 1, true));
  EXPECT_EQ(group, (std::array<bool, 3>{false, true, false}));
  EXPECT_FALSE(SetRadioButton(group, 0, false));  // clearing another one changes nothing
  EXPECT_EQ(group, (std::array<bool, 3>{false, true, false}));
  EXPECT_FALSE(SetRadioButton(group, 1, false));  // clearing the checked one leaves none
  EXPECT_EQ(group, (std::array<bool, 3>{false, false, false}));
}

TEST(Controls, BackFromDuoAlwaysSelectsKmh) {
  SettingsForm form;
  SetRadioButton(form.units, kMphButton, true);
  ASSERT_TRUE(SetRadioButton(form.swoop, kDuoSwoopButton, true));
  // Switching to Duo forces the unit to the last button and hides the distance and speed-unit
  // controls.
  ApplySwoopMode(form);
  EXPECT_EQ(form.units, (std::array<bool, 3>{false, false, true}));
  EXPECT_FALSE(form.distanceVisible);
  EXPECT_FALSE(form.speedUnitsVisible);
  ASSERT_TRUE(SetRadioButton(form.swoop, kNormalSwoopButton, true));
  ApplySwoopMode(form);
  // Back in Normal, the first unit is selected, even though the second had been chosen before Duo.
  EXPECT_EQ(form.units, (std::array<bool, 3>{true, false, false}));
  EXPECT_TRUE(form.distanceVisible);
  EXPECT_TRUE(form.speedUnitsVisible);
}

// A missing file is read as all defaults. Saving it writes every key, section by section, in a
// fixed order.
TEST(SaveSettings, ANewFileHasEveryKeyInSectionsOfFirstUse) {
  TempFolder dir;
  IniProfile ini(dir / "zelvora.ini");
  SettingsForm form;
  LoadSettings(ini, form);
  SaveSettings(ini, form);
  ini.Save();
  EXPECT_EQ(dir.Read("zelvora.ini"),
            "[Settings]\nAutoArm=1\nAutoSave=1\nPenalty=5\nLogSeparator=,\nNormalMode=1\n"
            "DuoMode=0\n"
            "[Measurement]\nDistance=30\nMaxTime=7\n"
            "[Units]\nKmh=1\nMph=0\nSec=0\n"
            "[Tools]\nUseNames=1\nNextName=1\n"
            "[Diagnostics]\nSimulate=1\n"
            "[Hardware]\nUse RTS=0\n"  // no device chosen: no "Port" key
            "[Web]\nEnabled=1\nPort=8088\nNetwork=0\nAddress=\n"
            "[Broker]\nURL=\nCourse=main\nUser=\nPasswordFile=\nCaFile=\n"
            "[Replay]\nEnabled=0\nDevice=/dev/video0\nMode=1280x720@60 MJPEG\nPipeline=\n"
            "BufferSeconds=20\nPreRollMs=2000\nPostRollMs=2000\nCameraDelayMs=0\nExitStill=0\n");
}

// The file has CRLF line ends, a comment line, an unknown section, a blank line, spaces around
// '=', a quoted value and an out-of-range distance.
TEST(SaveSettings, AnExistingFileKeepsItsLayoutAndOtherContent) {
  TempFolder dir;
  const std::string file =
      "; Zelvora settings\r\n"
      "[Display]\r\n"
      "Theme=dark\r\n"
      "\r\n"
      "[Settings]\r\n"
      "AutoArm = 0\r\n"
      "LogSeparator=\" | \"\r\n"
      "[Measurement]\r\n"
      "Distance=500\r\n";
  dir.Write("zelvora.ini", file);
  IniProfile ini(dir / "zelvora.ini");
  SettingsForm form;
  LoadSettings(ini, form);
  // The quotes are stripped when read, but the blanks inside them are kept.
  ASSERT_EQ(form.logSeparator, " | ");
  SaveSettings(ini, form);
  ini.Save();
  // The keys that existed are rewritten in place without the spaces. Missing keys are added at the
  // end of their section, and new sections follow at the end, all with the file's CRLF line ends.
  EXPECT_EQ(dir.Read("zelvora.ini"),
            "; Zelvora settings\r\n"
            "[Display]\r\n"
            "Theme=dark\r\n"
            "\r\n"
            "[Settings]\r\n"
            "AutoArm=0\r\n"
            "LogSeparator= | \r\n"  // written unchanged: the blanks are lost on the next read
            "AutoSave=1\r\nPenalty=5\r\nNormalMode=1\r\nDuoMode=0\r\n"
            "[Measurement]\r\n"
            "Distance=100\r\n"  // clamped when read, stored clamped
            "MaxTime=7\r\n"
            "[Units]\r\nKmh=1\r\nMph=0\r\nSec=0\r\n"
            "[Tools]\r\nUseNames=1\r\nNextName=1\r\n"
            "[Diagnostics]\r\nSimulate=1\r\n"
            "[Hardware]\r\nUse RTS=0\r\n"
            "[Web]\r\nEnabled=1\r\nPort=8088\r\nNetwork=0\r\nAddress=\r\n"
            "[Broker]\r\nURL=\r\nCourse=main\r\nUser=\r\nPasswordFile=\r\nCaFile=\r\n"
            "[Replay]\r\nEnabled=0\r\nDevice=/dev/video0\r\nMode=1280x720@60 MJPEG\r\n"
            "Pipeline=\r\nBufferSeconds=20\r\nPreRollMs=2000\r\nPostRollMs=2000\r\n"
            "CameraDelayMs=0\r\nExitStill=0\r\n");
}

TEST(SaveSettings, TheDeviceIsStoredOnlyOnceTheUserChoseIt) {
  struct Case {
    const char* file;  // before the start
    bool choseInWindow;
    std::optional<std::string> stored;  // "Port" after the close
  };
  // No file and no choice writes no key. A choice made in the window is stored. A Port already in
  // the file is kept even without a new choice, and an empty one stays empty.
  for (const Case& c : {Case{"", false, std::nullopt}, Case{"", true, "/dev/ttyUSB1"},
                        Case{"[Hardware]\nPort=/dev/ttyUSB0\n", false, "/dev/ttyUSB0"},
                        Case{"[Hardware]\nPort=\n", false, ""}}) {
    SCOPED_TRACE(std::string("file: ") + c.file + (c.choseInWindow ? ", chosen" : ""));
    TempFolder dir;
    dir.Write("zelvora.ini", c.file);
    IniProfile ini(dir / "zelvora.ini");
    SettingsForm form;
    LoadSettings(ini, form);
    if (c.choseInWindow) {
      form.port = "/dev/ttyUSB1";
      form.portChosen = true;
    }
    SaveSettings(ini, form);
    ini.Save();
    // Read returns nullopt when the key is absent and "" when the key is present but empty, so the
    // two cases are told apart.
    EXPECT_EQ(IniProfile(dir / "zelvora.ini").Read("Hardware", "Port"), c.stored);
  }
}

// The competitor list in use is taken again at the next start. A file without the key (an
// older one, or no list ever used) keeps the start-up's own choice, and stays without it.
TEST(SaveSettings, TheListInUseIsStoredOnceThereIsOne) {
  struct Case {
    const char* file;                   // before the start
    const char* inUse;                  // the list in use at the close; "" for none
    const char* loaded;                 // the form's list after reading the file
    std::optional<std::string> stored;  // "List" after the close
  };
  // The last row puts blanks around '=' and a byte above 0x7F in the name. The name must come back
  // byte for byte, without the blanks.
  for (const Case& c :
       {Case{"", "", "", std::nullopt}, Case{"", "b.txt", "", "b.txt"},
        Case{"[Tools]\nList=a.txt\n", "a.txt", "a.txt", "a.txt"},
        Case{"[Tools]\nList=a.txt\n", "c.txt", "a.txt", "c.txt"},
        Case{"[Tools]\nList = R\xE9ka.txt\n", "R\xE9ka.txt", "R\xE9ka.txt", "R\xE9ka.txt"}}) {
    SCOPED_TRACE(std::string("file: ") + c.file + ", in use: " + c.inUse);
    TempFolder dir;
    dir.Write("zelvora.ini", c.file);
    IniProfile ini(dir / "zelvora.ini");
    SettingsForm form;
    LoadSettings(ini, form);
    EXPECT_EQ(form.competitorList, c.loaded);
    form.competitorList = c.inUse;
    // A list counts as chosen exactly when the name in use is not empty.
    form.competitorListChosen = *c.inUse != '\0';
    SaveSettings(ini, form);
    ini.Save();
    EXPECT_EQ(IniProfile(dir / "zelvora.ini").Read("Tools", "List"), c.stored);
  }
}

// Every control is moved off its default, and Duo mode also changes the unit and the visibility
// flags. Reloading the saved file must describe the same form.
TEST(SaveSettings, WhatIsStoredComesBack) {
  TempFolder dir;
  SettingsForm closed;
  SetCheckBox(closed.autoSave, false);
  SetTrackBarPosition(closed.distance, 77);
  SetTrackBarPosition(closed.maxTime, 12);
  SetTrackBarPosition(closed.penalty, 30);
  SetCheckBox(closed.simulate, false);
  SetCheckBox(closed.useRts, true);
  // The value is the two characters backslash and 't', then ';'. It must survive the round trip as
  // written.
  closed.logSeparator = "\\t;";
  closed.port = "/dev/ttyUSB0";
  closed.portChosen = true;
  SetRadioButton(closed.swoop, kDuoSwoopButton, true);
  ApplySwoopMode(closed);
  {
    IniProfile ini(dir / "zelvora.ini");
    SaveSettings(ini, closed);
    ini.Save();
    // Reads from the same profile after Save, checking the units and swoop mode that Duo produced.
    EXPECT_EQ(ini.Read("Units", "Kmh"), "0");
    EXPECT_EQ(ini.Read("Units", "Mph"), "0");
    EXPECT_EQ(ini.Read("Units", "Sec"), "1");
    EXPECT_EQ(ini.Read("Settings", "NormalMode"), "0");
    EXPECT_EQ(ini.Read("Settings", "DuoMode"), "1");
  }
  SettingsForm next;
  LoadSettings(IniProfile(dir / "zelvora.ini"), next);
  EXPECT_EQ(Describe(next), Describe(closed));

  // A blank-only separator is written as it is but comes back empty.
  closed.logSeparator = "  ";
  // The profile reads the saved file, SaveSettings changes it in memory, and LoadSettings reads
  // that memory without touching the disk.
  IniProfile ini(dir / "zelvora.ini");
  SaveSettings(ini, closed);
  SettingsForm again;
  LoadSettings(ini, again);
  EXPECT_EQ(again.logSeparator, "");
}

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  // Keeps the old value when there is one, so the destructor can restore it. Otherwise the
  // destructor unsets the variable. Passing a null value unsets the variable for the object's
  // lifetime.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer, so the name must outlive the object. Every use here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// XDG_CONFIG_HOME is used only when it is an absolute path. When it is unset, empty or relative,
// HOME/.config is used instead.
TEST(SettingsFilePath, FollowsXdgConfigHome) {
  ScopedEnv home("HOME", "/home/op");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(SettingsFilePath(), "/srv/conf/zelvora.ini");
  }
  // The cast makes the braced list deduce const char*. A bare nullptr would have type
  // std::nullptr_t and not match the other elements.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/conf"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(SettingsFilePath(), "/home/op/.config/zelvora.ini");
  }
}

// Without HOME, the settings and the journals both go to the home that the password database
// gives the user, never to a folder under "/".
TEST(SettingsFilePath, WithoutHomeSettingsAndJournalsShareThePasswordDatabaseHome) {
  // The expected home comes from the password database entry for the current user.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", nullptr);
  ScopedEnv xdgState("XDG_STATE_HOME", nullptr);
  // An unset HOME and an empty HOME are both treated as missing.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv noHome("HOME", unset);
    EXPECT_EQ(SettingsFilePath(), home + "/.config/zelvora.ini");
    EXPECT_EQ(Journal::DefaultDirectory(), home + "/.local/state/zelvora");
  }
  ScopedEnv someHome("HOME", "/home/op");
  EXPECT_EQ(SettingsFilePath(), "/home/op/.config/zelvora.ini");
  EXPECT_EQ(Journal::DefaultDirectory(), "/home/op/.local/state/zelvora");
}

TEST(SettingsFilePath, SavingCreatesTheConfigFolder) {
  TempFolder dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "cfg").c_str());
  IniProfile ini(SettingsFilePath());
  // A default form is saved to a folder that does not exist yet. Save must create the folder
  // before the file can be read back.
  SaveSettings(ini, SettingsForm{});
  ini.Save();
  EXPECT_EQ(IniProfile(dir / "cfg/zelvora.ini").Read("Hardware", "Use RTS"), "0");
}

}  // namespace
}  // namespace zelvora
