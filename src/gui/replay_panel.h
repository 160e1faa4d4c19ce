// The judge's replay: the runs' clips, played at full, half and quarter speed or frame by frame,
// with the entry and exit edges marked on the timeline; and the camera's settings. Clips are
// read off the GUI thread, so the panel never holds up timing.
#pragma once

#include <QImage>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTimer;

namespace zelvora {

struct ClipFrames;
class ClipPicture;
class ClipTimeline;

class ReplayPanel : public QWidget {
  Q_OBJECT
 public:
  // `clipFolder`: where the runs' clips are (the history files' folder).
  explicit ReplayPanel(const QString& clipFolder, QWidget* parent = nullptr);
  // Waits for a clip still being read.
  ~ReplayPanel() override;

  // Whether this session records clips (the setting as read at start). Off, the panel shows
  // only the camera's settings and says how to turn the replay on. Off until told.
  void SetReplayOn(bool on);

  // A run's clip was written: listed, newest on top, and opened when the judge is not looking
  // at another clip or stepping in this one (then it is only highlighted in the list).
  void AddClip(int shownNumber, const QString& label, const QString& fileName);
  // Opens a clip (read on a worker thread); a clip that cannot be read is said on the panel.
  // A later call wins over an earlier one whose clip is still being read.
  void ShowClip(const QString& path);

  // What the judge sees: the clip shown ("" none) and its frame (-1 none).
  QString ShownClip() const { return shownPath_; }
  int ShownFrame() const;
  // A clip asked for is still being read.
  bool IsReading() const { return reading_ > 0; }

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

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildPlayer();
  // Reads `path` on the pool; `run` is its shown run number (0: not known).
  void Open(const QString& path, int run);
  void Loaded(std::uint64_t serial, const QString& path, int run,
              const std::shared_ptr<const ClipFrames>& clip, bool ok, const std::string& error);
  QListWidgetItem* ItemOf(const QString& path) const;
  // The judge's keys and buttons; false for a key that is not the player's.
  bool PlayerKey(int key);
  void Looking();  // the judge works in the shown clip: new clips no longer open by themselves
  void ShowFrame(std::size_t index);
  void StepBy(int frames);
  void JumpToMark(const char* name);
  void Seek(std::int64_t atNs);
  void SetPlaying(bool on);
  void SetSpeed(int divisor);
  void Tick();
  QImage Frame(std::size_t index);
  void DecodeAhead();
  void Decoded(std::uint64_t serial, std::size_t index, const QImage& image);
  QString FrameLine() const;

  QString clipFolder_;
  QLabel* offLine_ = nullptr;
  QWidget* player_ = nullptr;
  QListWidget* clipList_ = nullptr;
  ClipPicture* picture_ = nullptr;
  ClipTimeline* timeline_ = nullptr;
  QPushButton* playButton_ = nullptr;
  QButtonGroup* speeds_ = nullptr;
  QLabel* frameLine_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QTimer* playTimer_ = nullptr;

  std::shared_ptr<const ClipFrames> clip_;  // the clip shown; shared with decoding jobs
  QString shownPath_;
  int shownRun_ = 0;
  std::size_t frame_ = 0;
  std::int64_t framePeriodNs_ = 16'666'667;
  int speedDivisor_ = 1;
  // The newest clip opens by itself until the judge picks another or works in the shown one.
  bool following_ = true;
  int reading_ = 0;
  std::uint64_t loadSerial_ = 0;  // a load's result is taken only when no later load started
  std::uint64_t clipSerial_ = 0;  // decoded frames are taken only for the clip they came from
  std::map<std::size_t, QImage> cache_;
  std::set<std::size_t> decoding_;
  QThreadPool pool_;
};

}  // namespace zelvora
