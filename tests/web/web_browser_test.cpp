// The pages in a real browser: headless chromium opens the audience board, runs come through the
// emulated gates, and the new result shows in the page without a reload. Screenshots of the
// board (1080p and an upright phone) and of the overlay are left in the build folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <string>

#include "headless_browser.h"
#include "live_window_test.h"

namespace zelvora {
namespace {

using test::HeadlessBrowser;

using WebBrowserTest = test::LiveWindowTest;

QString Text(const char* selector) {
  return QStringLiteral("(document.querySelector('%1') || {}).textContent || ''").arg(selector);
}
QString Artifact(const char* name) {
  return QStringLiteral(ZELVORA_ARTIFACTS "/%1").arg(name);
}

TEST_F(WebBrowserTest, TheBoardShowsANewRunWithoutAReloadAndTheOverlayIsTransparent) {
  TForm1& form = Start();
  GateRun(345);  // one run before the page opens: it comes with the whole state
  form.Button1Click();

  HeadlessBrowser browser(QStringLiteral("http://127.0.0.1:%1/").arg(live_->Port()));
  std::string error;
  ASSERT_TRUE(browser.Attach(error)) << error;
  browser.Viewport(1920, 1080, false);
  ASSERT_TRUE(browser.WaitFor(Text("#runs tbody tr[data-number=\"1\"] td.name"),
                              QString::fromUtf8("J\xc3\xbcrgen")));
  ASSERT_TRUE(browser.WaitFor(Text("#state"), "ARMED"));
  // Set in this page only: a reload would lose it.
  browser.Evaluate("window.sameDocument = 'yes'");

  GateRun(280);
  const TMeasurement& run = *form.course().Measurements()[1];
  ASSERT_TRUE(browser.WaitFor(Text("#runs tbody tr[data-number=\"2\"] td.name"),
                              QString::fromUtf8("Anna \"Ace\" Li")));
  EXPECT_EQ(browser.Evaluate(Text("#runs tbody tr:first-child td.number")), "2") << "newest first";
  EXPECT_EQ(browser.Evaluate(Text("#last-number")), "No. 2");
  EXPECT_EQ(browser.Evaluate(Text("#runs tbody tr[data-number=\"2\"] td:nth-child(6)")),
            QString::fromStdString(run.SecStr('.')));
  // The big number is the window's own.
  EXPECT_TRUE(browser.WaitFor(Text("#last-value"), form.ResultLabel1->text()));
  EXPECT_TRUE(browser.WaitFor(Text("#state"), "DISPLAYING"));
  // The board's first is the Scoreboard page's first.
  EXPECT_EQ(browser.Evaluate(Text("#best tbody tr:first-child td.name")),
            form.StringGrid2->item(0, 1)->text());
  EXPECT_EQ(browser.Evaluate(Text("#best tbody tr:first-child td:nth-child(3)")),
            form.StringGrid2->item(0, 2)->text());

  // A penalty after the run reaches the page as well.
  form.Button4Click();
  EXPECT_TRUE(browser.WaitFor(Text("#runs tbody tr[data-number=\"2\"] td.penalty"),
                              QStringLiteral("+%1").arg(form.TrackBar3->value())));
  EXPECT_TRUE(browser.WaitFor(Text("#last-value"), form.ResultLabel1->text()));
  EXPECT_EQ(browser.Evaluate("window.sameDocument"), "yes") << "the page was loaded again";

  const QImage wide = QImage::fromData(browser.Screenshot(Artifact("web-board-1080p.png")));
  EXPECT_EQ(wide.size(), QSize(1920, 1080));
  browser.Viewport(390, 844, true);
  // On an upright phone nothing is wider than the screen.
  EXPECT_TRUE(browser.WaitFor("document.documentElement.scrollWidth <= 390", true));
  browser.Screenshot(Artifact("web-board-phone.png"));

  browser.Viewport(1280, 720, false);
  browser.TransparentBackground();
  browser.Navigate("/overlay");
  ASSERT_TRUE(browser.WaitFor(Text("#last-value"), form.ResultLabel1->text()));
  EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#best tbody tr').length", 2));
  const QImage overlay = QImage::fromData(browser.Screenshot(Artifact("web-overlay.png")));
  ASSERT_FALSE(overlay.isNull());
  // The stream's picture shows through everywhere but the text.
  EXPECT_EQ(qAlpha(overlay.pixel(overlay.width() - 1, overlay.height() - 1)), 0);
}

TEST_F(WebBrowserTest, TheBoardAndTheOverlayShowWhoIsNextAndOnDeckOnlyWhileSomebodyIs) {
  Start();
  HeadlessBrowser browser(QStringLiteral("http://127.0.0.1:%1/").arg(live_->Port()));
  std::string error;
  ASSERT_TRUE(browser.Attach(error)) << error;
  ASSERT_TRUE(browser.WaitFor(Text("#state"), "ARMED"));
  const QString hidden = QStringLiteral("document.getElementById('next-up').hidden");
  EXPECT_TRUE(browser.WaitFor(hidden, true));

  // As the session tells its sinks: the line follows without a reload.
  live_->NextUpChanged({"12 Anna \"Ace\" Li", "7 J\xc3\xbcrgen"});
  EXPECT_TRUE(browser.WaitFor(
      Text("#next-up"),
      QString::fromUtf8("Next: 12 Anna \"Ace\" Li \xc2\xb7 On deck: 7 J\xc3\xbcrgen")));
  EXPECT_TRUE(browser.WaitFor(hidden, false));
  live_->NextUpChanged({"7 J\xc3\xbcrgen", ""});
  EXPECT_TRUE(browser.WaitFor(Text("#next-up"), QString::fromUtf8("Next: 7 J\xc3\xbcrgen")));
  live_->NextUpChanged({"", "9 Marta"});
  EXPECT_TRUE(browser.WaitFor(Text("#next-up"), "On deck: 9 Marta"));
  live_->NextUpChanged({});
  EXPECT_TRUE(browser.WaitFor(hidden, true));

  // The overlay opened later takes it from the whole state.
  live_->NextUpChanged({"3 Cleo", "4 Dan"});
  browser.Navigate("/overlay");
  EXPECT_TRUE(
      browser.WaitFor(Text("#next-up"), QString::fromUtf8("Next: 3 Cleo \xc2\xb7 On deck: 4 Dan")));
  EXPECT_TRUE(browser.WaitFor(hidden, false));
}

}  // namespace
}  // namespace zelvora
