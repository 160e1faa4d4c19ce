// The live settings: the one place the course, the window's controls and the result sinks
// read them from. Filled from the settings file once per start, written back at close.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "course.h"
#include "course_roles.h"
#include "profile.h"
#include "settings.h"

namespace zelvora {

// The unit a form's buttons select: the big number's and the board's order.
Unit SelectedUnit(const SettingsForm& form);

// Owned and changed on one thread (the GUI thread in the program). Listeners run on that
// thread, inside Set/Update/Load, once per key whose value really changed, in table order.
// Other threads read a Snapshot(), never the form itself.
class SettingsModel {
 public:
  using Listener = std::function<void(SettingId id)>;
  using ListenerId = std::size_t;

  SettingsModel();  // the values of the form's design
  explicit SettingsModel(const SettingsForm& form);
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  // Puts the file's values in under the controls' rules (LoadSettings) and returns the
  // handlers those rules ran, for a view to do their effects on its own controls.
  std::vector<SettingsHandler> Load(const IniProfile& ini);
  // Writes the values as SaveSettings does (Save() is left to the caller).
  void Save(IniProfile& ini) const;

  const SettingsForm& Form() const { return form_; }
  // A key's value as the file writes it ("1"/"0", a number, a text).
  std::string Get(SettingId id) const;
  bool Bool(SettingId id) const { return Get(id) != "0"; }
  std::int32_t Int(SettingId id) const;
  Unit SelectedUnit() const { return zelvora::SelectedUnit(form_); }

  // Puts a value in straight, as a control shows it: a track bar keeps its range, checking a
  // radio button clears its siblings. Returns whether anything changed.
  bool Set(SettingId id, const std::string& value);
  bool SetBool(SettingId id, bool on) { return Set(id, on ? "1" : "0"); }
  bool SetInt(SettingId id, std::int32_t value) { return Set(id, std::to_string(value)); }
  // Takes a whole form at once (values, what is stored, what is shown) and tells each key that
  // changed.
  void Update(const SettingsForm& form);

  ListenerId AddListener(Listener listener);
  void RemoveListener(ListenerId id);

  // The values as they were after the latest change, for a reader on another thread; never
  // changes under its holder.
  std::shared_ptr<const SettingsForm> Snapshot() const { return snapshot_.load(); }

 private:
  void Changed(const SettingsForm& before);

  SettingsForm form_;
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextListener_ = 1;
  std::atomic<std::shared_ptr<const SettingsForm>> snapshot_;
};

// What the course reads, answered from the model. The selected competitor is the view's, not a
// setting: `selectedName` gives it.
class ModelCourseSettings final : public CourseSettings {
 public:
  ModelCourseSettings(const SettingsModel& model, std::function<std::string()> selectedName)
      : model_(model), selectedName_(std::move(selectedName)) {}

  bool AutoArm() const override { return model_.Form().autoArm; }
  bool AutoSave() const override { return model_.Form().autoSave; }
  bool UseNames() const override { return model_.Form().useNames; }
  bool AutoSelectNextName() const override { return model_.Form().nextName; }
  bool NormalMode() const override { return model_.Form().swoop[kNormalSwoopButton]; }
  bool UseRts() const override { return model_.Form().useRts; }
  std::int32_t Distance() const override { return model_.Form().distance.position; }
  std::int32_t MaxTimeSeconds() const override { return model_.Form().maxTime.position; }
  std::int32_t PenaltySeconds() const override { return model_.Form().penalty.position; }
  Unit SelectedUnit() const override { return model_.SelectedUnit(); }
  std::string SelectedName() const override { return selectedName_ ? selectedName_() : ""; }
  std::string LogSeparator() const override { return model_.Form().logSeparator; }

 private:
  const SettingsModel& model_;
  std::function<std::string()> selectedName_;
};

}  // namespace zelvora
