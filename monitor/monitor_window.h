// The audience screen: the latest result, large enough to read from far away.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "feed_line.h"

class QLabel;

namespace zelvora {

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

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Mode { Number, Flagged, Message };
  void Show(const MonitorTexts& texts, Mode mode);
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
};

}  // namespace zelvora
