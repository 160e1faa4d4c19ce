// The settings controls bound to the settings model through the one settings table: each key
// finds its control by name, a control's change goes to the model, the model's to the control.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QSpinBox>
#include <stdexcept>
#include <vector>

#include "main_window.h"
#include "port_choices.h"
#include "profile.h"

namespace zelvora {

namespace {

void SetButtonChecked(QRadioButton* b, bool checked) {
  // A group may have none checked (a settings file with every key 0), which an exclusive
  // button cannot reach on its own.
  b->setAutoExclusive(false);
  b->setChecked(checked);
  b->setAutoExclusive(true);
}

}  // namespace

void TForm1::BindSettingControls() {
  // Each key of the settings table finds its control by the control's name.
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    const char* name = kSettingKeys[i].control;
    settingControls_[i] = findChild<QWidget*>(QString::fromLatin1(name));
    if (!settingControls_[i]) throw std::logic_error(std::string("no control ") + name);
  }
}

void TForm1::BindSettingsModel() {
  // Every change of a control goes to the model before the control's own handler runs (the
  // handlers are connected after this), so the course reads the value the control shows.
  for (QWidget* w : settingControls_) {
    const auto push = [this] { SettingsFromControls(); };
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      connect(button, &QAbstractButton::toggled, this, push);
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
      connect(slider, &QSlider::valueChanged, this, push);
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      connect(spin, &QSpinBox::valueChanged, this, push);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      connect(edit, &QLineEdit::textChanged, this, push);
    } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && w != ComboBox1) {
      connect(combo, &QComboBox::currentTextChanged, this, push);
      connect(combo, &QComboBox::editTextChanged, this, push);
    }
  }
  settingsListener_ = settings_->AddListener([this](SettingId) { ControlsFromSettings(); });
}

std::string TForm1::SettingValue(std::size_t row) const {
  QWidget* w = settingControls_[row];
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->isChecked() ? "1" : "0";
  if (auto* slider = qobject_cast<QSlider*>(w)) return std::to_string(slider->value());
  if (auto* spin = qobject_cast<QSpinBox*>(w)) return std::to_string(spin->value());
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toLocal8Bit().toStdString();
  if (w == ComboBox1) return competitorList_;
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    return PortChoices::Value(combo).toLocal8Bit().toStdString();
  }
  return {};
}

void TForm1::ShowSettingValue(std::size_t row, const std::string& value) {
  QWidget* w = settingControls_[row];
  if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    SetButtonChecked(radio, value != "0");
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setChecked(value != "0");
  } else if (auto* slider = qobject_cast<QSlider*>(w)) {
    slider->setValue(ParseProfileInt(value).value_or(slider->value()));
  } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    spin->setValue(ParseProfileInt(value).value_or(spin->value()));
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(QString::fromLocal8Bit(value.c_str()));
  } else if (w == ComboBox1) {
    competitorList_ = value;  // taken by SearchUserFiles
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    PortChoices::Show(combo, QString::fromLocal8Bit(value.c_str()));
  }
}

SettingsForm TForm1::FormFromControls() const {
  SettingsForm f;
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    SetFormValue(f, kSettingKeys[i], SettingValue(i));
  }
  f.portChosen = portChosen_;
  f.competitorListChosen = !competitorList_.empty();
  f.distanceVisible = !TrackBar1->isHidden();
  f.speedUnitsVisible = !KmhRadioButton->isHidden();
  return f;
}

void TForm1::ControlsFromForm(const SettingsForm& f) {
  // Values put in from code run no handlers: the caller runs those that the rules call for.
  std::vector<QSignalBlocker> blockers;
  blockers.reserve(settingControls_.size());
  for (QWidget* w : settingControls_) blockers.emplace_back(w);
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    ShowSettingValue(i, FormValue(f, kSettingKeys[i]));
  }
  portChosen_ = f.portChosen;
  for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(Label7),
                     static_cast<QWidget*>(Label8)}) {
    w->setVisible(f.distanceVisible);
  }
  KmhRadioButton->setVisible(f.speedUnitsVisible);
  MphRadioButton->setVisible(f.speedUnitsVisible);
}

void TForm1::SettingsFromControls() {
  if (!showingSettings_) settings_->Update(FormFromControls());
}

void TForm1::ControlsFromSettings() {
  // The controls' own changes reach here with every control showing its value already.
  if (showingSettings_) return;
  {
    // Every control first, as set from code (their handlers run); a push from a control half
    // way would put back the values of the others.
    const QScopedValueRollback showing(showingSettings_, true);
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
      const std::string value = FormValue(settings_->Form(), kSettingKeys[i]);
      if (SettingValue(i) != value) ShowSettingValue(i, value);
    }
  }
  SettingsFromControls();  // what the handlers did to other controls
}

void TForm1::ReadIniFile() {
  // The controls take the model's values under their rules: a control's handler runs when
  // its value changed from the design.
  const SettingsForm design = FormFromControls();
  ControlsFromForm(settings_->Form());
  for (const SettingKey& row : kSettingKeys) {
    if (!row.handler || FormValue(design, row) == FormValue(settings_->Form(), row)) continue;
    switch (*row.handler) {
      case SettingsHandler::CheckBox5Click:
        CheckBox5Click();
        break;
      case SettingsHandler::TrackBar1Change:
        TrackBar1Change();
        break;
      case SettingsHandler::TrackBar2Change:
        TrackBar2Change();
        break;
      case SettingsHandler::TrackBar3Change:
        TrackBar3Change();
        break;
      case SettingsHandler::SwoopModeRadioButtonClick:
        break;  // applied to the form already
    }
  }
  SettingsFromControls();
}

void TForm1::WriteIniFile() {
  SettingsFromControls();
  root_->WriteSettings();
}

}  // namespace zelvora
