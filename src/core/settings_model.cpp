/*
 * Holds the live SettingsForm and turns each change into per-key notifications and a fresh
 * immutable snapshot. Load, Set and Update each copy the form, change it and then call Changed.
 * Changed compares the old and new form by the file text of every table row, publishes a new
 * shared snapshot and calls each listener once per changed key.
 */
#include "settings_model.h"

#include <algorithm>
#include <stdexcept>

namespace zelvora {

namespace {

// Searches the table linearly. An id with no row throws std::logic_error, which names the id's
// number.
const SettingKey& RowOf(SettingId id) {
  for (const SettingKey& row : kSettingKeys) {
    if (row.id == id) return row;
  }
  throw std::logic_error("no settings key for id " + std::to_string(static_cast<int>(id)));
}

}  // namespace

// The first checked button wins, in the order km/h, Mph, Sec. When all are clear the result is
// None.
Unit SelectedUnit(const SettingsForm& form) {
  if (form.units[kKmhButton]) return Unit::Kmh;
  if (form.units[kMphButton]) return Unit::Mph;
  if (form.units[kSecButton]) return Unit::Sec;
  return Unit::None;
}

SettingsModel::SettingsModel() : SettingsModel(SettingsForm{}) {}

// The snapshot starts equal to the form, so Snapshot() has a value from construction on.
SettingsModel::SettingsModel(const SettingsForm& form)
    : form_(form), snapshot_(std::make_shared<const SettingsForm>(form)) {}

std::vector<SettingsHandler> SettingsModel::Load(const IniProfile& ini) {
  const SettingsForm before = form_;
  std::vector<SettingsHandler> ran = LoadSettings(ini, form_);
  Changed(before);
  return ran;
}

void SettingsModel::Save(IniProfile& ini) const {
  SaveSettings(ini, form_);
}

std::string SettingsModel::Get(SettingId id) const {
  return FormValue(form_, RowOf(id));
}

std::int32_t SettingsModel::Int(SettingId id) const {
  // Text that is not a whole number, such as the value of a text key, gives 0.
  return ParseProfileInt(Get(id)).value_or(0);
}

bool SettingsModel::Set(SettingId id, const std::string& value) {
  const SettingKey& row = RowOf(id);
  const SettingsForm before = form_;
  const FormSlot& f = row.slot;
  // A bar ignores unparsable text and clamps numbers. A radio button set to "0" leaves its
  // siblings as they are. No SettingsHandler runs here, ApplySwoopMode included.
  if (f.bar) {
    const auto number = ParseProfileInt(value);
    if (number) SetTrackBarPosition(form_.*f.bar, *number);
  } else if (f.group) {
    SetRadioButton(f.group(form_), f.button, value != "0");
  } else {
    SetFormValue(form_, row, value);
  }
  // Checking a radio button changes its siblings as well.
  const bool changed = std::any_of(kSettingKeys.begin(), kSettingKeys.end(), [&](const auto& r) {
    // Every row is compared, not only the one set, because checking a radio button clears its
    // siblings.
    return FormValue(before, r) != FormValue(form_, r);
  });
  if (changed) Changed(before);
  return changed;
}

void SettingsModel::Update(const SettingsForm& form) {
  const SettingsForm before = form_;
  form_ = form;
  Changed(before);
}

SettingsModel::ListenerId SettingsModel::AddListener(Listener listener) {
  listeners_.emplace_back(nextListener_, std::move(listener));
  // Ids start at 1 and only grow, so a removed id is never handed out again.
  return nextListener_++;
}

void SettingsModel::RemoveListener(ListenerId id) {
  // Removing an id that is not registered does nothing.
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void SettingsModel::Changed(const SettingsForm& before) {
  // The snapshot is replaced before any listener runs, even when nothing changed, so a listener
  // reading Snapshot() sees the new values.
  snapshot_.store(std::make_shared<const SettingsForm>(form_));
  std::vector<SettingId> changed;
  for (const SettingKey& row : kSettingKeys) {
    // Only table rows are compared, so a change to a field with no row, such as distanceVisible,
    // sends no notification.
    if (FormValue(before, row) != FormValue(form_, row)) changed.push_back(row.id);
  }
  // A listener may add or remove listeners: it walks a copy.
  const auto listeners = listeners_;
  for (SettingId id : changed) {
    for (const auto& [key, listener] : listeners) listener(id);
  }
}

}  // namespace zelvora
