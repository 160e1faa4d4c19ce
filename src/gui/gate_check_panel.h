// The Diagnostics page's view of the gate hardware: the adapter behind the gate port with its
// warnings, and the gate check that lists every edge live while the course is set up.
#pragma once

#include <QGroupBox>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "clock.h"
#include "datetime.h"
#include "edge_sound.h"
#include "gate_check.h"
#include "gate_port.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace zelvora {

// "Gate adapter": what the port found at open and how its edges are timed.
class GateAdapterPanel : public QGroupBox {
  Q_OBJECT
 public:
  explicit GateAdapterPanel(QWidget* parent = nullptr);
  // The port's latest status (not OrderUnknown); `simulated` for the port without hardware.
  void SetStatus(const GateStatus& status, bool simulated);

  QLabel* Info;
  QLabel* Warnings;  // empty when there is nothing to warn of
};

// "Gate check": off by default; while on, each edge is a row, newest first, and the course
// records nothing (the window tells the session when the box changes).
class GateCheckPanel : public QGroupBox {
  Q_OBJECT
 public:
  GateCheckPanel(const MonotonicClock& clock, const WallClock& wallClock, LocaleSeparators seps,
                 QWidget* parent = nullptr);

  // Every edge of the port; kept only while the check is on. Never touches the course.
  void AddEdge(const GateEdge& edge);
  // Replaces the desktop sound (tests).
  void SetSound(std::unique_ptr<EdgeSound> sound);
  const GateCheck& Check() const { return check_; }
  // Shows what came since the last look at once (the view otherwise follows every 100 ms).
  void Refresh();

  QCheckBox* CheckBox;  // "Gate check"
  QCheckBox* SoundBox;  // "Sound"
  QPushButton* ClearButton;
  QLabel* EntrySummary;
  QLabel* ExitSummary;
  QTableWidget* Rows;

  // Rows shown, newest first; the check keeps a few more.
  static constexpr int kShownRows = 200;
  // Gate, Level, Since previous, Count, Passage, Chatter.
  static constexpr int kColumns = 6;

 private:
  void SoundToggled(bool on);

  const MonotonicClock& clock_;
  const WallClock& wallClock_;
  LocaleSeparators seps_;
  GateCheck check_;
  std::unique_ptr<EdgeSound> sound_;
  bool soundReady_ = false;
  // One sound per line in this span at most: the two edges of a passage would not be heard
  // apart, and a chattering gate would queue a sound per edge.
  static constexpr std::int64_t kSoundGapNs = 150'000'000;
  std::array<std::int64_t, 2> lastSoundNs_{-kSoundGapNs, -kSoundGapNs};
  bool dirty_ = false;
  QTimer refresh_;
};

}  // namespace zelvora
