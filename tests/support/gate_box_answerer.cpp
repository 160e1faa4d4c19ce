// Preloaded into the real program by tests: answers each message box with OK as soon as it is
// shown and writes it to stderr ("box: TITLE: TEXT", a line break in TEXT written as "\n"), and
// names every other top-level window shown
// ("window: TITLE"), so a test can run the program headless and read what the operator saw.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class BoxAnswerer : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
      std::fprintf(stderr, "box: %s: %s\n", qPrintable(box->windowTitle()),
                   qPrintable(box->text().replace(QLatin1Char('\n'), QLatin1String("\\n"))));
      std::fflush(stderr);
      // Answer once the box's own event loop runs.
      QTimer::singleShot(0, box, [box = QPointer<QMessageBox>(box)] {
        if (!box) return;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
          ok->click();
        } else {
          box->reject();
        }
      });
    } else {
      std::fprintf(stderr, "window: %s\n", qPrintable(widget->windowTitle()));
      std::fflush(stderr);
    }
    return false;
  }
};

void Install() {
  QCoreApplication::instance()->installEventFilter(new BoxAnswerer(qApp));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
