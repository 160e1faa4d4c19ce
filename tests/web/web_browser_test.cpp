// The pages in a real browser: headless chromium opens the audience board, runs come through the
// emulated gates, and the new result shows in the page without a reload. Screenshots of the
// board (1080p and an upright phone) and of the overlay are left in the build folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "../core/temp_folder.h"
#include "competitor_import.h"
#include "event_desk.h"
#include "headless_browser.h"
#include "live_window_test.h"
#include "standings.h"
#include "test_clip.h"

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

namespace zelvora {
namespace {

// One speed round for two classes, scored as a percentage of the best time, penalties added.
// Bo's name is outside input that would be markup if a page took it as such.
constexpr char kBo[] = "2 <img src=x onerror=\"window.injected=1\">Bo &amp;";
StandingsInput SpeedRound(std::int32_t boPenaltyMs) {
  StandingsInput in;
  in.competitors = {
      {1, "1 Ann", "Open"}, {2, kBo, "Open"}, {3, "3 Cy", "Open"}, {4, "4 Di", "Women"}};
  in.rounds = {{10, 1, "Round 1", Discipline::Speed}};
  in.runs = {{1, 10, 2000, 0}, {2, 10, 1900, boPenaltyMs}, {3, 10, 2200, 0}, {4, 10, 2500, 0}};
  RuleProfile percent;
  percent.name = "Percentage of the best";
  percent.scoring = RoundScoring::PercentOfBest;
  percent.penalty = PenaltyRule::AddTime;
  in.profiles[Discipline::Speed] = percent;
  return in;
}
std::shared_ptr<const Standings> Computed(const StandingsInput& in) {
  return std::make_shared<const Standings>(ComputeStandings(in));
}

QString Names(const char* table) {
  return QStringLiteral(
             "[...document.querySelectorAll('%1 tbody tr td.name')].map(t => t.textContent)"
             ".join('|')")
      .arg(table);
}

// The whole way: runs through the gates into an event file, a correction at the desk, the
// standings on the live page and in /api/standings.
TEST_F(WebBrowserTest, ACorrectionAtTheEventDeskMovesACompetitorUpOnTheLivePage) {
  TForm1& form = Start({}, true);
  EventDesk& desk = *form_.app().Desk();
  HeadlessBrowser browser(QStringLiteral("http://127.0.0.1:%1/standings").arg(live_->Port()));
  std::string error;
  ASSERT_TRUE(browser.Attach(error)) << error;
  ASSERT_TRUE(browser.WaitFor("document.getElementById('standings-none').hidden", false));

  ASSERT_EQ(desk.Create(root_ + "/club-day.zevent", "Club day"), "");
  ImportPreview people;
  people.rows = {{"1", "Ann", "Open", ""}, {"2", "Bo", "Open", ""}, {"3", "Cy", "Open", ""}};
  ASSERT_EQ(desk.Import(people), "");
  ASSERT_EQ(desk.AddRound("Round 1", Discipline::Speed), "");
  ASSERT_EQ(desk.SetCurrentRound(desk.Rounds().front().id), "");
  const std::vector<EventCompetitor> list = desk.Competitors();
  ASSERT_EQ(list.size(), 3u);
  // Bo is fastest, but "PENALTY" puts him last.
  const std::int64_t times[] = {300, 280, 320};
  for (std::size_t i = 0; i < 3; ++i) {
    desk.SelectCompetitor(list[i].id);
    GateRun(times[i]);
    if (i == 1) form.Button4Click();
    form.Button1Click();
  }
  ASSERT_TRUE(browser.WaitFor(Names("#standing"), "1 Ann|3 Cy|2 Bo"));
  browser.Evaluate("window.sameDocument = 'yes'");

  // The penalty was a mistake: taken back at the desk, Bo's run (list row 2) is the best.
  ASSERT_EQ(desk.ChangePenalty(2, -form.TrackBar3->value() * 1000, "gate judge's call"), "");
  EXPECT_TRUE(browser.WaitFor(Names("#standing"), "2 Bo|1 Ann|3 Cy"));
  EXPECT_EQ(browser.Evaluate(Text("#standing tbody tr:first-child td.total")), "100.000");
  EXPECT_EQ(browser.Evaluate("window.sameDocument"), "yes") << "the page was loaded again";
  const QJsonObject served =
      QJsonDocument::fromJson(test::GetPath(live_->Port(), "/api/standings?class=Open").body)
          .object();
  QStringList overall;
  for (const QJsonValue t : served["tables"].toArray()) {
    if (t["kind"].toString() != "overall") continue;
    for (const QJsonValue row : t["rows"].toArray()) overall << row["label"].toString();
  }
  EXPECT_EQ(overall.join('|'), "2 Bo|1 Ann|3 Cy");

  // Closed: no standings.
  desk.CloseEvent();
  EXPECT_TRUE(browser.WaitFor("document.getElementById('standings-none').hidden", false));
}

TEST_F(WebBrowserTest, ACorrectionMovesACompetitorUpOnTheStandingsPageAndTheOverlay) {
  TForm1& form = Start();
  HeadlessBrowser browser(QStringLiteral("http://127.0.0.1:%1/standings").arg(live_->Port()));
  std::string error;
  ASSERT_TRUE(browser.Attach(error)) << error;
  browser.Viewport(1280, 900, false);
  ASSERT_TRUE(browser.WaitFor(Text("#standings-none"), "No event is open"));
  EXPECT_TRUE(browser.WaitFor("document.getElementById('standings-none').hidden", false));

  // Bo's run carries a 0.5 s penalty: 2.4 s, behind Ann (2.0) and Cy (2.2).
  live_->StandingsChanged(Computed(SpeedRound(500)));
  const QString bo = QString::fromUtf8(kBo);
  ASSERT_TRUE(browser.WaitFor(Names("#standing"), "1 Ann|3 Cy|" + bo));
  EXPECT_EQ(browser.Evaluate(Text("#standing-title")), QString::fromUtf8("Open \xc2\xb7 Overall"));
  EXPECT_EQ(browser.Evaluate(Text("#standing tbody tr:first-child td.place")), "1");
  EXPECT_EQ(browser.Evaluate("document.getElementById('standings-none').hidden"), true);
  // The name is shown as text: no element was made of it, nothing of it ran.
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#standing img').length"), 0);
  EXPECT_EQ(browser.Evaluate("String(window.injected)"), "undefined");
  // Both classes to pick, and the round and discipline tables of the class.
  EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('#class option')]"
                             ".map(o => o.textContent).join('|')"),
            "Open|Women");
  EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#table option').length >= 3", true));
  browser.Evaluate("window.sameDocument = 'yes'");

  // The timekeeper removes the penalty: Bo's 1.9 s is the best, and everybody's points change.
  live_->StandingsChanged(Computed(SpeedRound(0)));
  EXPECT_TRUE(browser.WaitFor(Names("#standing"), bo + "|1 Ann|3 Cy"));
  EXPECT_EQ(browser.Evaluate(Text("#standing tbody tr:first-child td.total")), "100.000");
  EXPECT_EQ(browser.Evaluate("window.sameDocument"), "yes") << "the page was loaded again";

  // Another class, and the round's own table.
  browser.Evaluate(
      "const c = document.getElementById('class'); c.value = 'Women';"
      "c.dispatchEvent(new Event('change'))");
  EXPECT_TRUE(browser.WaitFor(Names("#standing"), "4 Di"));
  browser.Evaluate(
      "const c2 = document.getElementById('class'); c2.value = 'Open';"
      "c2.dispatchEvent(new Event('change'))");
  ASSERT_TRUE(browser.WaitFor(Names("#standing"), bo + "|1 Ann|3 Cy"));
  browser.Evaluate(
      "const t = document.getElementById('table');"
      "t.value = [...t.options].find(o => o.value.startsWith('round')).value;"
      "t.dispatchEvent(new Event('change'))");
  EXPECT_TRUE(browser.WaitFor(Text("#standing tbody tr:first-child td:nth-child(3)"), "1.900"));
  browser.Viewport(390, 844, true);
  EXPECT_TRUE(browser.WaitFor("document.documentElement.scrollWidth <= 390", true));
  browser.Screenshot(Artifact("web-standings-phone.png"));

  // The overlay shows the class's top of the overall standings in turn with the last result.
  GateRun(300);
  browser.Viewport(1280, 720, false);
  browser.Navigate("/overlay?class=Open&turn=1");
  ASSERT_TRUE(browser.WaitFor(Names("#standings-top"), bo + "|1 Ann|3 Cy"));
  const QString shown =
      "(document.getElementById('standings-view').hidden ? '' : 'standings') + "
      "(document.getElementById('last').hidden ? '' : 'last')";
  EXPECT_TRUE(browser.WaitFor(shown, "standings"));
  browser.Screenshot(Artifact("web-overlay-standings.png"));
  EXPECT_TRUE(browser.WaitFor(shown, "last"));
  EXPECT_TRUE(browser.WaitFor(Text("#last-value"), form.ResultLabel1->text()));
  // Without an event the overlay is the last result only.
  live_->StandingsChanged(nullptr);
  EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#standings-top tbody tr').length", 0));
  EXPECT_TRUE(browser.WaitFor(shown, "last"));
}

}  // namespace
}  // namespace zelvora

namespace zelvora {
namespace {

constexpr char kSession[] = "20261217T083000.123Z";
constexpr char kClip[] = "17_12_2026_09_30_00_1.mkv";

// The live results alone, on runs published as the course publishes them.
class WebClipBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(clips_);
    std::string error;
    ASSERT_TRUE(test::MakeTestClip(folder_ / "ring", clips_ + "/" + kClip, error)) << error;
    LiveResultsOptions options;
    options.port = 0;
    options.session = kSession;
    options.clipFolder = clips_;
    live_ = std::make_unique<LiveResults>(options);
    live_->SetRuns(runs_);
    ASSERT_TRUE(live_->Start()) << live_->StatusText();
    for (std::int32_t number = 0; number < 2; ++number) {
      runs_.push_back(std::make_unique<TMeasurement>(number, 1500 + number, 46000.5));
      runs_.back()->SetDistance(30);
      live_->Publish(*runs_.back(), "");
    }
  }
  void ClipOf(std::size_t shown, const std::string& name) {
    runs_[shown - 1]->SetClip(name);
    live_->ClipReady(*runs_[shown - 1]);
  }

  testing::TempFolder folder_;
  std::string clips_ = folder_ / "clips";
  RunStore runs_;
  std::unique_ptr<LiveResults> live_;
};

QString OfRun(int number, const char* rest) {
  return QStringLiteral("document.querySelector('#runs tr[data-number=\"%1\"] %2')")
      .arg(number)
      .arg(rest);
}

TEST_F(WebClipBrowserTest, TheBoardShowsARunsExitStillAndClipOnceWrittenWithoutAReload) {
  HeadlessBrowser browser(QStringLiteral("http://127.0.0.1:%1/").arg(live_->Port()));
  std::string error;
  ASSERT_TRUE(browser.Attach(error)) << error;
  browser.Viewport(1280, 900, false);
  ASSERT_TRUE(browser.WaitFor(Text("#runs tbody tr[data-number=\"2\"] td.number"), "2"));
  // No run has a clip: the board is as it always was.
  EXPECT_EQ(browser.Evaluate("document.getElementById('clip-head').hidden"), true);
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#runs td.clip').length"), 0);
  browser.Evaluate("window.sameDocument = 'yes'");

  ClipOf(1, kClip);
  ASSERT_TRUE(browser.WaitFor(Text("#runs tr[data-number=\"1\"] td.clip a"), "clip"));
  EXPECT_EQ(browser.Evaluate(OfRun(1, "td.clip a") + ".getAttribute('href')"),
            QStringLiteral("/clips/%1/1").arg(kSession));
  EXPECT_EQ(browser.Evaluate(OfRun(1, "td.clip a") + ".download"), kClip);
  // The still is the clip's own frame, loaded from the server.
  EXPECT_TRUE(browser.WaitFor(OfRun(1, "img.still") + ".naturalWidth", 320));
  EXPECT_EQ(browser.Evaluate("document.getElementById('clip-head').hidden"), false);
  EXPECT_EQ(browser.Evaluate(OfRun(2, "td.clip") + " === null"), true);
  EXPECT_EQ(browser.Evaluate(OfRun(2, "td:last-child") + ".textContent"), "");

  // A clip's name is shown as text only: no element is made of it, nothing of it runs.
  const QString hostile = QStringLiteral("<img src=x onerror=window.injected=1>.mkv");
  ClipOf(2, hostile.toStdString());
  ASSERT_TRUE(browser.WaitFor(OfRun(2, "td.clip a") + ".title", hostile));
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#runs img').length"), 2);
  // No such file: the still that is not there is not shown.
  EXPECT_TRUE(browser.WaitFor(OfRun(2, "img.still") + ".hidden", true));
  EXPECT_EQ(browser.Evaluate("String(window.injected)"), "undefined");
  EXPECT_EQ(browser.Evaluate("window.sameDocument"), "yes") << "the page was loaded again";

  browser.Viewport(390, 844, true);
  EXPECT_TRUE(browser.WaitFor("document.documentElement.scrollWidth <= 390", true));
  browser.Screenshot(Artifact("web-board-clip-phone.png"));
  // A page opened later has the clips from the whole state.
  browser.Navigate("/");
  ASSERT_TRUE(browser.WaitFor("String(window.sameDocument)", "undefined"));
  EXPECT_TRUE(browser.WaitFor(OfRun(1, "td.clip a") + "?.download", kClip));
  EXPECT_TRUE(browser.WaitFor(OfRun(1, "img.still") + "?.naturalWidth", 320));
}

}  // namespace
}  // namespace zelvora
