// The window on a real X display: client size, centring, and where the controls land on
// screen, checked from a screenshot of the display.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "clock.h"
#include "error_box.h"
#include "main_window.h"
#include "process_starter.h"
#include "result_feed.h"
#include "simulated_gate_port.h"
#include "widgets.h"
#include "window_services.h"

using namespace zelvora;

// The test functions share one window and one screenshot; QtTest runs initTestCase before the
// others, so every later check reads the window_ and shot_ it prepared rather than building its
// own.
class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "run under an X display (xvfb-run)");
    // An error box during any test fails it at once with the box's text, rather than leaving the
    // window waiting for an answer.
    base_.reporter.onBox = [](const std::string& text) {
      QFAIL(qPrintable(QString::fromStdString("unexpected error box: " + text)));
    };
    // Settings go to zelvora.ini inside the temporary folder, and the simulated port stands in for
    // gate hardware.
    window_ =
        test::MakeWindow(base_.For(port_, dir_.path().toStdString(),
                                   dir_.filePath(QStringLiteral("zelvora.ini")).toStdString()));
    // The frame rectangle, not the client area, is centred on the available geometry;
    // clientAreaIsTheDesignedSizeAndCentred checks this to within 2 px.
    QRect frame = window_->frameGeometry();
    frame.moveCenter(window_->screen()->availableGeometry().center());
    window_->move(frame.topLeft());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // After exposure, a further 300 ms passes before the grab, so the screenshot shows the painted
    // window.
    QTest::qWait(300);
    // grabWindow(0) grabs the whole screen, so the screenshot test maps client points to global
    // coordinates. The image is also saved in the working folder for a person to look at.
    shot_ = window_->screen()->grabWindow(0).toImage();
    shot_.save(QDir::current().filePath(QStringLiteral("zelvora-window.png")));
  }

  void clientAreaIsTheDesignedSizeAndCentred() {
    // The height adds up from the rows below: pages 41 + 601 = 642, then the status bar's 22 gives
    // 664.
    QCOMPARE(window_->centralWidget()->size(), QSize(1016, 664));
    const QRect screen = window_->screen()->availableGeometry();
    const QPoint centre = window_->frameGeometry().center();
    // A tolerance of 2 px allows for halving an odd frame size on each axis.
    QVERIFY(qAbs(centre.x() - screen.center().x()) <= 2);
    QVERIFY(qAbs(centre.y() - screen.center().y()) <= 2);
  }

  void controlsLandWhereTheFormPutsThem_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("rect");  // in the client area
    QTest::newRow("ARMED panel") << "Panel2" << QRect(8, 8, 225, 25);
    QTest::newRow("RESET") << "Button2" << QRect(240, 8, 75, 25);
    QTest::newRow("MISSED") << "Button3" << QRect(328, 8, 75, 25);
    QTest::newRow("PENALTY") << "Button4" << QRect(416, 8, 75, 25);
    QTest::newRow("ENTRY") << "CheckBox2" << QRect(528, 15, 65, 17);
    QTest::newRow("EXIT") << "CheckBox3" << QRect(600, 15, 97, 17);
    QTest::newRow("Start Monitor") << "Button7" << QRect(912, 8, 97, 25);
    QTest::newRow("pages") << "PageControl1" << QRect(0, 41, 1016, 601);
    QTest::newRow("status bar") << "StatusBar1" << QRect(0, 642, 1016, 22);
  }

  void controlsLandWhereTheFormPutsThem() {
    QFETCH(QString, control);
    QFETCH(QRect, rect);
    QWidget* w = Control(control);
    QVERIFY(w);
    // mapTo gives client-area coordinates even for controls nested inside panels or tool bars.
    const QPoint topLeft = w->mapTo(window_->centralWidget(), QPoint(0, 0));
    QCOMPARE(QRect(topLeft, w->size()), rect);
  }

  void resultPanelsSitOnTheMeasurementPage() {
    // These rectangles are measured from the first page's origin, not from the client area.
    QWidget* page = window_->PageControl1->widget(0);
    const auto at = [&](QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    QCOMPARE(at(window_->ResultPanel1), QRect(8, 8, 825, 361));
    QCOMPARE(at(window_->ResultMainPanel), QRect(16, 16, 809, 297));
    QCOMPARE(at(window_->ResultLabel1), QRect(24, 17, 713, 288));
    QCOMPARE(at(window_->ResultSub1Panel), QRect(16, 320, 273, 41));
    QCOMPARE(at(window_->ResultSub2Panel), QRect(552, 320, 273, 41));
    QCOMPARE(at(window_->StringGrid1), QRect(8, 384, 825, 185));
    QCOMPARE(at(window_->ComboBox1), QRect(840, 8, 161, 21));
    QCOMPARE(at(window_->ListBox1), QRect(840, 40, 161, 529));
  }

  void captionsFitTheRoomTheFormGivesThem_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("room");  // from the caption's left edge to the next control
    // Each room is the next control's left edge minus the caption's left edge: 104 - 16 = 88 px.
    QTest::newRow("longest run") << "Max. Time (sec.) :" << 104 - 16;
    QTest::newRow("distance") << "Distance (meters) :" << 104 - 16;
    QTest::newRow("penalty") << "Time (sec.) :" << 104 - 16;
    QTest::newRow("separator") << "Logfile separator" << 96 - 8;
  }

  void captionsFitTheRoomTheFormGivesThem() {
    QFETCH(QString, caption);
    QFETCH(int, room);
    QLabel* label = nullptr;
    // The last label whose text matches wins; if none matches, QVERIFY fails.
    for (QLabel* l : window_->findChildren<QLabel*>()) {
      if (l->text() == caption) label = l;
    }
    QVERIFY(label);
    QVERIFY2(
        label->fontMetrics().horizontalAdvance(caption) <= room,
        qPrintable(QStringLiteral("%1 px").arg(label->fontMetrics().horizontalAdvance(caption))));
  }

  void checkAndRadioCaptionsFitTheirBoxes() {
    for (QAbstractButton* b : window_->findChildren<QAbstractButton*>()) {
      if (!qobject_cast<QCheckBox*>(b) && !qobject_cast<QRadioButton*>(b)) continue;
      // The room a check box or radio button needs is its indicator width, plus the style's label
      // spacing, plus the advance of its caption.
      const int needed = b->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
                         b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b) +
                         b->fontMetrics().horizontalAdvance(b->text());
      QVERIFY2(
          needed <= b->width(),
          qPrintable(QStringLiteral("%1: %2 > %3").arg(b->text()).arg(needed).arg(b->width())));
    }
  }

  void screenshotShowsTheRedArmedPanelOverTheArmButton() {
    // The panel covers the disabled "ARM" button whole: the screen is red across it.
    const QPoint client = window_->centralWidget()->mapToGlobal(QPoint(0, 0));
    // The screenshot may be larger than the logical layout, so logical points are scaled by this
    // ratio before reading pixels.
    const qreal ratio = shot_.devicePixelRatio();
    int red = 0, samples = 0;
    // Twenty columns (x = 20 to 210) in two rows (y = 11 and 30) give 40 samples. Every one lies
    // inside the panel's 8..233 by 8..33 rectangle.
    for (int x = 20; x < 220; x += 10) {
      for (int y : {11, 30}) {
        const QColor c = shot_.pixelColor(QPoint(client.x() + x, client.y() + y) * ratio);
        ++samples;
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
      }
    }
    QVERIFY2(red == samples, qPrintable(QStringLiteral("%1 of %2 red").arg(red).arg(samples)));
    // Outside the panel, left of "RESET", the tool bar is not red.
    const QColor gap = shot_.pixelColor(QPoint(client.x() + 236, client.y() + 20) * ratio);
    QVERIFY(gap.red() < 200 || gap.green() > 60);
  }

 private:
  // This maps a data row's control name to the window member; an unknown name returns nullptr,
  // which fails the QVERIFY.
  QWidget* Control(const QString& name) {
    if (name == QLatin1String("Panel2")) return window_->Panel2;
    if (name == QLatin1String("Button2")) return window_->Button2;
    if (name == QLatin1String("Button3")) return window_->Button3;
    if (name == QLatin1String("Button4")) return window_->Button4;
    if (name == QLatin1String("CheckBox2")) return window_->CheckBox2;
    if (name == QLatin1String("CheckBox3")) return window_->CheckBox3;
    if (name == QLatin1String("Button7")) return window_->Button7;
    if (name == QLatin1String("PageControl1")) return window_->PageControl1;
    if (name == QLatin1String("StatusBar1")) return window_->StatusBar1;
    return nullptr;
  }

  QTemporaryDir dir_;
  SimulatedGatePort port_;
  test::WindowTestServices base_;
  // Members are built in declaration order, so dir_, port_ and base_ exist before initTestCase
  // uses them, and window_ is destroyed before them.
  test::WindowUnderTest window_;
  QImage shot_;
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
