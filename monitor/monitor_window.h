// The audience screen: the latest result, large enough to read from far away; while an event
// has standings, in turn with the top of the overall standing of one class.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "feed_line.h"
#include "monitor_standings.h"
#include "standings_turns.h"

class QLabel;
class QStackedWidget;
class QTimer;

namespace zelvora {

inline constexpr int kDefaultStandingsSeconds = 8;

class MonitorWindow : public QWidget {
  Q_OBJECT

 public:
  // `separator` gives the detail line's separator each time a result comes in.
  explicit MonitorWindow(std::function<std::string()> separator, QWidget* parent = nullptr);

  // Shows a published text (detail line and unit suffix). A text that is not a detail line
  // is shown as it is.
  void ShowText(const QByteArray& text);
  // Shows a result already read (one that came through a broker).
  void ShowResult(const zelvora::FeedResult& result);
  void ShowWaiting();
  void SetFeedStatus(const QString& status);
  void ToggleFullScreen();

  // The event's standings (empty: none, and the screen shows results only, as without an
  // event). Shown in turn with the last result, each for the seconds set.
  void SetStandings(const zelvora::MonitorStandings& standings);
  // How long each turn lasts; 0 shows the results only.
  void SetStandingsSeconds(int seconds);
  // The class whose standing is shown; "" or a class not there: the first class.
  void SetStandingsClass(const std::string& group);
  // Milliseconds on a steady clock; tests give their own.
  void SetClock(std::function<std::int64_t()> now);
  // Takes the turn that is due (the turn timer calls it).
  void TakeTurn();
  bool StandingsShown() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Mode { Number, Flagged, Message };
  void Show(const MonitorTexts& texts, Mode mode);
  void FillStandings();
  void ShowTurn();
  void FitFonts();

  std::function<std::string()> separator_;
  QLabel* name_;
  QLabel* value_;
  QLabel* unit_;
  QLabel* other1_;
  QLabel* other2_;
  QLabel* penalty_;
  QLabel* stamp_;
  QLabel* status_;
  Mode mode_ = Mode::Message;

  QStackedWidget* pages_;
  QWidget* resultPage_;
  QWidget* standingsPage_;
  QLabel* standingsTitle_;
  struct StandingLabels {
    QLabel* place;
    QLabel* label;
    QLabel* total;
  };
  std::vector<StandingLabels> standingRows_;
  QTimer* turnTimer_;
  MonitorStandings standings_;
  std::string group_;
  std::function<std::int64_t()> now_;
  StandingsTurns turns_{kDefaultStandingsSeconds * 1000};
};

}  // namespace zelvora
