#include "replay_panel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zelvora {

namespace {

template <typename W>
W* Named(const char* name, W* w) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QSpinBox* Spin(const char* name, int min, int max, int value, const char* suffix) {
  auto* spin = Named(name, new QSpinBox);
  spin->setRange(min, max);
  spin->setValue(value);
  spin->setSuffix(QString::fromLatin1(suffix));
  return spin;
}

}  // namespace

ReplayPanel::ReplayPanel(const QString& clipFolder, QWidget* parent)
    : QWidget(parent), clipFolder_(clipFolder) {
  // TODO(panel): the player. The camera's settings are here from the start: the window binds
  // them by name.
  auto* layout = new QVBoxLayout(this);
  auto* camera = new QGroupBox(QStringLiteral("Camera (from the next start)"), this);
  auto* form = new QFormLayout(camera);
  ReplayEnabledCheckBox =
      Named("ReplayEnabledCheckBox", new QCheckBox(QStringLiteral("Record a clip of every run")));
  form->addRow(ReplayEnabledCheckBox);
  ReplayDeviceText = Named("ReplayDeviceText", new QLineEdit(QStringLiteral("/dev/video0")));
  form->addRow(QStringLiteral("Device"), ReplayDeviceText);
  ReplayModeText = Named("ReplayModeText", new QLineEdit(QStringLiteral("1280x720@60 MJPEG")));
  form->addRow(QStringLiteral("Mode"), ReplayModeText);
  ReplayPipelineText = Named("ReplayPipelineText", new QLineEdit);
  ReplayPipelineText->setPlaceholderText(QStringLiteral("none (an IP camera's source)"));
  form->addRow(QStringLiteral("Pipeline"), ReplayPipelineText);
  ReplayBufferSpinBox = Spin("ReplayBufferSpinBox", 5, 120, 20, " s");
  form->addRow(QStringLiteral("Buffer"), ReplayBufferSpinBox);
  ReplayPreRollSpinBox = Spin("ReplayPreRollSpinBox", 0, 10'000, 2'000, " ms");
  form->addRow(QStringLiteral("Before the entry"), ReplayPreRollSpinBox);
  ReplayPostRollSpinBox = Spin("ReplayPostRollSpinBox", 0, 10'000, 2'000, " ms");
  form->addRow(QStringLiteral("After the exit"), ReplayPostRollSpinBox);
  ReplayCameraDelaySpinBox = Spin("ReplayCameraDelaySpinBox", -500, 2'000, 0, " ms");
  form->addRow(QStringLiteral("Camera delay"), ReplayCameraDelaySpinBox);
  ReplayExitStillCheckBox = Named("ReplayExitStillCheckBox",
                                  new QCheckBox(QStringLiteral("Exit frame on the results sheet")));
  form->addRow(ReplayExitStillCheckBox);
  layout->addWidget(camera);
  layout->addStretch(1);
}

ReplayPanel::~ReplayPanel() = default;

void ReplayPanel::AddClip(int shownNumber, const QString& label, const QString& fileName) {
  (void)shownNumber;
  (void)label;
  (void)fileName;
}

void ReplayPanel::ShowClip(const QString& path) {
  (void)path;
}

}  // namespace zelvora
