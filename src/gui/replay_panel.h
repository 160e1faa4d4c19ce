// The judge's replay: the runs' clips, played at full, half and quarter speed or frame by frame,
// with the entry and exit edges marked on the timeline; and the camera's settings. Clips are
// read off the GUI thread, so the panel never holds up timing.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace zelvora {

class ReplayPanel : public QWidget {
  Q_OBJECT
 public:
  // `clipFolder`: where the runs' clips are (the history files' folder).
  explicit ReplayPanel(const QString& clipFolder, QWidget* parent = nullptr);
  ~ReplayPanel() override;

  // A run's clip was written: listed, and opened when the judge is not looking at another.
  void AddClip(int shownNumber, const QString& label, const QString& fileName);
  // Opens a clip (read on a worker thread); a clip that cannot be read is said on the panel.
  void ShowClip(const QString& path);

  // The camera's settings, bound by the window like every setting (by their object names).
  QCheckBox* ReplayEnabledCheckBox = nullptr;
  QLineEdit* ReplayDeviceText = nullptr;
  QLineEdit* ReplayModeText = nullptr;
  QLineEdit* ReplayPipelineText = nullptr;
  QSpinBox* ReplayBufferSpinBox = nullptr;
  QSpinBox* ReplayPreRollSpinBox = nullptr;
  QSpinBox* ReplayPostRollSpinBox = nullptr;
  QSpinBox* ReplayCameraDelaySpinBox = nullptr;
  QCheckBox* ReplayExitStillCheckBox = nullptr;

 private:
  QString clipFolder_;
};

}  // namespace zelvora
