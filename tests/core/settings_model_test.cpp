/*
 * Tests SettingsModel, which keeps a SettingsForm, tells listeners each SettingId whose value
 * changed, and hands out snapshots of its state. Set and SetBool return whether anything changed,
 * and a radio button that is checked also reports the button it cleared. Load and Save are checked
 * against the free functions LoadSettings and SaveSettings, so the model and a plain form stay in
 * step. A snapshot taken earlier keeps its values when the model changes later, including while
 * another thread is reading snapshots.
 */
#include "settings_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;
using Id = SettingId;

// Records every key a listener hears of, in order.
struct Heard {
  // Registers in the constructor, so every change made after a Heard is built is recorded in call
  // order, one entry per notification.
  explicit Heard(SettingsModel& model) {
    model.AddListener([this](SettingId id) { ids.push_back(id); });
  }
  std::vector<SettingId> ids;
};

struct SetCase {
  const char* name;
  SettingId id;
  std::string value;
  std::vector<SettingId> heard;  // in table order
  std::string after;             // Get(id) afterwards
};

class SettingsModelSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(SettingsModelSet, TellsOnlyTheKeysThatChanged) {
  const SetCase& c = GetParam();
  SettingsModel model;  // km/h, Normal, 30 m, ...
  Heard heard(model);
  // Set must return true exactly when at least one key was told, so the row's heard list also
  // decides the expected return value.
  EXPECT_EQ(model.Set(c.id, c.value), !c.heard.empty());
  EXPECT_EQ(heard.ids, c.heard);
  EXPECT_EQ(model.Get(c.id), c.after);
  // After every Set, the snapshot and the form must agree, for a bar value and for the unit
  // buttons.
  EXPECT_EQ(model.Snapshot()->distance.position, model.Form().distance.position);
  EXPECT_EQ(model.Snapshot()->units, model.Form().units);
}

// Each row starts from a fresh model. A "0" on a radio button that is already clear, or on a bar
// at its current position, tells no one; text that cannot be read as a number leaves the bar where
// it was.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsModelSet,
    ::testing::Values(
        SetCase{"SameBoxValue", Id::AutoArm, "1", {}, "1"},
        SetCase{"BoxCleared", Id::AutoArm, "0", {Id::AutoArm}, "0"},
        SetCase{"BarMoved", Id::Distance, "42", {Id::Distance}, "42"},
        SetCase{"BarSamePosition", Id::Distance, "30", {}, "30"},
        SetCase{"BarClampedToItsRange", Id::Distance, "500", {Id::Distance}, "100"},
        SetCase{"BarIgnoresWhatIsNoNumber", Id::Distance, "far", {}, "30"},
        // Checking a button clears the one checked before: both are told, in table order.
        SetCase{"RadioChecked", Id::Mph, "1", {Id::Kmh, Id::Mph}, "1"},
        SetCase{"RadioCheckedAgain", Id::Kmh, "1", {}, "1"},
        SetCase{"RadioClearedAlone", Id::Kmh, "0", {Id::Kmh}, "0"},
        SetCase{"TextChanged", Id::LogSeparator, ",", {Id::LogSeparator}, ","},
        SetCase{"TextSame", Id::BrokerCourse, "main", {}, "main"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsModel, UnitFollowsTheButtons) {
  SettingsModel model;
  // A fresh model starts on km/h. Clearing the only checked unit leaves no unit at all rather than
  // falling back to another button.
  EXPECT_EQ(model.SelectedUnit(), Unit::Kmh);
  model.SetBool(Id::Sec, true);
  EXPECT_EQ(model.SelectedUnit(), Unit::Sec);
  model.SetBool(Id::Sec, false);
  EXPECT_EQ(model.SelectedUnit(), Unit::None);
}

TEST(SettingsModel, LoadTellsWhatTheFileChangedAndSavesItBack) {
  TempFolder dir;
  const std::string path = dir / "zelvora.ini";
  dir.Write("zelvora.ini",
            "[Settings]\nDuoMode=1\nNormalMode=0\n[Measurement]\nDistance=30\n"
            "MaxTime=9\n[Broker]\nURL=mqtt://desk\n");
  SettingsModel model;
  Heard heard(model);
  // Load returns the handlers that its rules ran, and they are compared with a plain form loaded
  // from the same file.
  const std::vector<SettingsHandler> ran = model.Load(IniProfile(path));

  // The same handlers as the rules of the controls run, and every key that changed is told
  // (the file's separator differs from the form's design).
  SettingsForm form;
  EXPECT_EQ(ran, LoadSettings(IniProfile(path), form));
  // Distance=30 equals the design value, so it is not told. DuoMode=1 moves the unit from Kmh to
  // Sec, so both buttons are heard.
  EXPECT_EQ(heard.ids, (std::vector<SettingId>{Id::MaxTime, Id::Kmh, Id::Sec, Id::LogSeparator,
                                               Id::NormalMode, Id::DuoMode, Id::BrokerUrl}));
  EXPECT_EQ(model.SelectedUnit(), Unit::Sec);
  EXPECT_FALSE(model.Form().distanceVisible);
  EXPECT_EQ(model.Snapshot()->brokerUrl, "mqtt://desk");

  IniProfile fromModel(dir / "model.ini");
  model.Save(fromModel);
  IniProfile fromForm(dir / "form.ini");
  SaveSettings(fromForm, form);
  // Each row of kSettingKeys is compared, and the key is printed so a failure names the row that
  // differs.
  for (const SettingKey& row : kSettingKeys) {
    EXPECT_EQ(fromModel.Read(row.section, row.key), fromForm.Read(row.section, row.key)) << row.key;
  }
}

TEST(SettingsModel, UpdateTellsEachChangedKeyOnce) {
  SettingsModel model;
  Heard heard(model);
  SettingsForm form = model.Form();
  // Passing back an unchanged copy of the form must stay silent.
  model.Update(form);
  EXPECT_TRUE(heard.ids.empty());
  form.webPort.position = 9000;
  form.port = "simulated";
  form.portChosen = true;
  model.Update(form);
  // The order follows the model, not the order of assignment: webPort was changed first, yet Port
  // is heard first.
  EXPECT_EQ(heard.ids, (std::vector<SettingId>{Id::Port, Id::WebPort}));
  EXPECT_TRUE(model.Form().portChosen);
}

TEST(SettingsModel, RemovedListenerHearsNothing) {
  SettingsModel model;
  int first = 0;
  int second = 0;
  // AddListener returns an id, which is later the only handle RemoveListener needs.
  const auto id = model.AddListener([&](SettingId) { ++first; });
  model.AddListener([&](SettingId) { ++second; });
  // AutoSave is on by default, so clearing it is a real change and both listeners count it.
  model.SetBool(Id::AutoSave, false);
  model.RemoveListener(id);
  model.SetBool(Id::AutoSave, true);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(SettingsModel, ASnapshotNeverChangesUnderItsReader) {
  SettingsModel model;
  const auto before = model.Snapshot();
  model.SetBool(Id::Mph, true);
  // The earlier snapshot still shows km/h. Set produced a new state instead of changing the one
  // already handed out.
  EXPECT_TRUE(before->units[kKmhButton]);
  EXPECT_TRUE(model.Snapshot()->units[kMphButton]);

  // A reader on another thread sees one unit checked in every snapshot while the owner flips
  // the unit.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const auto s = model.Snapshot();
      // Adding the three bools counts the checked buttons. Any total other than 1 means the reader
      // saw a snapshot taken halfway through a flip.
      if (s->units[kKmhButton] + s->units[kMphButton] + s->units[kSecButton] != 1) ++torn;
    }
  });
  // Each call checks one button and clears another, so the reader has 2000 chances to catch a
  // half-done change.
  for (int i = 0; i < 2000; ++i) model.SetBool(i % 2 ? Id::Kmh : Id::Sec, true);
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace zelvora
