// The live results of a real session: the window on the emulated gate port, runs made by gate
// edges, and what /api/runs and /api/events give of them, penalties and remarks included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTableWidget>
#include <QTcpServer>
#include <string>
#include <vector>

#include "competitors.h"
#include "http_client.h"
#include "live_window_test.h"
#include "qr_code.h"
#include "standings.h"

namespace zelvora {
namespace {

using test::EventStream;
using test::GetPath;

using WebSessionTest = test::LiveWindowTest;

QJsonObject Json(const std::string& data) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(data)).object();
}

// Four runs are made oldest first, each arm (Button1) closing the previous one, so the newest run
// gets its two penalties only after it has already been published; runs[2] is that run and runs[3]
// is the one marked missed.
TEST_F(WebSessionTest, RunsAreServedAsTheRecordsHoldThemWithLaterPenaltiesAndRemarks) {
  TForm1& form = Start();
  // Only the run is made here; the runs that follow come after an arm, and the ASSERT below then
  // expects exactly four records.
  GateRun(345);
  form.Button1Click();
  GateRun(512);
  form.Button1Click();
  GateRun(280);
  form.Button4Click();  // "PENALTY" twice on the newest run, after it was published
  form.Button4Click();
  TypeRemark(3, QString::fromUtf8("gusty, \"wind\" \\ \xc3\xbc"));  // on the oldest run
  form.Button1Click();
  form.Button3Click();  // "MISSED"
  ASSERT_EQ(form.course().Measurements().size(), 4u);

  // The served body must equal RecordsJson() byte for byte, so the quote, backslash and non-ASCII
  // letter in the remark must be escaped exactly as the records' own JSON writer escapes them.
  const QByteArray body = ServedRuns();
  ASSERT_EQ(body.toStdString(), RecordsJson());
  // And what that means, read by a JSON reader.
  const QJsonArray runs = QJsonDocument::fromJson(body).array();
  ASSERT_EQ(runs.size(), 4);
  const auto& records = form.course().Measurements();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject run = runs[i].toObject();
    // The served number is the position plus one, so runs[0] is number 1 and matches records[0].
    EXPECT_EQ(run["number"].toInt(), i + 1) << "runs are numbered from 1";
    EXPECT_EQ(run["timeMs"].toInt(), records[i]->RawTimeMs());
    // The end time must close with a UTC offset such as +02:00: a sign, two digits, a colon and
    // two digits; a time ending in Z would not match.
    EXPECT_TRUE(run["endTime"].toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
  }
  EXPECT_EQ(runs[0]["name"].toString(), QString::fromUtf8("J\xc3\xbcrgen"));
  EXPECT_EQ(runs[1]["name"].toString(), QString::fromUtf8("Anna \"Ace\" Li"));
  EXPECT_EQ(runs[0]["remark"].toString(), QString::fromUtf8("gusty, \"wind\" \\ \xc3\xbc"));
  // Each PENALTY adds the slider's value in seconds, so two of them give 2 × value × 1000 ms; a
  // slider at 5 gives 10000.
  EXPECT_EQ(runs[2]["penaltyMs"].toInt(), 2 * form.TrackBar3->value() * 1000);
  // The seconds text must be the record's own SecStr with '.' as separator, whatever decimal mark
  // the machine uses.
  EXPECT_EQ(runs[2]["seconds"].toString().toStdString(), records[2]->SecStr('.'));
  EXPECT_TRUE(runs[3]["missed"].toBool());
  EXPECT_FALSE(runs[2]["missed"].toBool());
}

// A stream that reconnects with the id it last saw must get every event it missed, in order and
// with consecutive ids, and then nothing more; a new client instead gets one snapshot of the whole
// state.
TEST_F(WebSessionTest, AStreamResumedAfterADisconnectGetsWhatItMissedAndNothingTwice) {
  TForm1& form = Start();
  auto first = std::make_unique<EventStream>(live_->Port());
  ASSERT_TRUE(first->WaitFor(1));
  EXPECT_EQ(first->Status(), 200);
  // The first event on any stream is the snapshot, and before any run the course is ARMED.
  EXPECT_EQ(Json(first->events[0].data)["type"].toString(), "snapshot");
  EXPECT_EQ(Json(first->events[0].data)["state"].toString(), "ARMED");

  GateRun(345);
  // The run, then the state it leaves the course in.
  ASSERT_TRUE(first->WaitFor(4));
  // Each event becomes "type:state"; a result event has no state, so it reads "result:".
  std::vector<QString> kinds;
  for (std::size_t i = 1; i < first->events.size(); ++i) {
    const QJsonObject e = Json(first->events[i].data);
    kinds.push_back(e["type"].toString() + ":" + e["state"].toString());
  }
  EXPECT_EQ(kinds, (std::vector<QString>{"state:MEASURING", "result:", "state:DISPLAYING"}));
  const QJsonObject result = Json(first->events[2].data);
  EXPECT_EQ(result["run"].toObject()["timeMs"].toInt(),
            form.course().Measurements()[0]->RawTimeMs());
  EXPECT_EQ(result["run"].toObject()["number"].toInt(), 1);
  // The result event carries the board as well, with run 1 in its first row.
  EXPECT_EQ(result["board"].toArray().at(0).toObject()["number"].toInt(), 1);
  EXPECT_EQ(result["display"].toObject()["unit"].toString(), "Km/h");
  // The id of the last event received is what the resumed stream sends back so that it continues
  // after it.
  const std::string lastSeen = first->events.back().id;
  first->Close();
  first.reset();

  // While it is away: an arm, a run, a penalty and a remark.
  form.Button1Click();
  // After the arm above, this is run 2; the penalty goes on it and the remark on run 1, as the
  // expected list below shows.
  GateRun(280);
  form.Button4Click();
  TypeRemark(2, "tail wind");
  ServedRuns();

  EventStream resumed(live_->Port(), lastSeen);
  // ARMED, MEASURING, the result, DISPLAYING, the penalty and the remark: six, numbered on.
  ASSERT_TRUE(resumed.WaitFor(6));
  // The id is split at its last dot into a prefix and a counter, so a dot inside the prefix does
  // no harm; for an id "X.4" the six missed events must be "X.5" to "X.10".
  const std::size_t dot = lastSeen.rfind('.');
  const std::uint64_t last = std::stoull(lastSeen.substr(dot + 1));
  std::vector<QString> missed;
  for (std::size_t i = 0; i < resumed.events.size(); ++i) {
    EXPECT_EQ(resumed.events[i].id, lastSeen.substr(0, dot + 1) + std::to_string(last + 1 + i));
    const QJsonObject e = Json(resumed.events[i].data);
    // toInt(-1) gives -1 where an event has no run, so state events read like "state:ARMED-1" and
    // run events end in their run number.
    missed.push_back(e["type"].toString() + ":" + e["state"].toString() +
                     QString::number(e["run"].toObject()["number"].toInt(-1)));
  }
  EXPECT_EQ(missed, (std::vector<QString>{"state:ARMED-1", "state:MEASURING-1", "result:2",
                                          "state:DISPLAYING-1", "penalty:2", "remark:1"}));
  // Nothing more comes: each of them came once.
  QCoreApplication::processEvents();
  // processEvents lets anything still queued be sent; a seventh event inside the short wait would
  // mean one was sent twice.
  EXPECT_FALSE(resumed.WaitFor(7, 300));
  EXPECT_EQ(Json(resumed.events[5].data)["run"].toObject()["remark"].toString(), "tail wind");
  EXPECT_EQ(Json(resumed.events[4].data)["run"].toObject()["penaltyMs"].toInt(),
            form.TrackBar3->value() * 1000);

  // A new client starts from the whole state, which is what the records hold now.
  EventStream fresh(live_->Port());
  ASSERT_TRUE(fresh.WaitFor(1));
  const QJsonObject snapshot = Json(fresh.events[0].data);
  // The snapshot carries the id of the newest event, so a client resuming from it gets only what
  // comes later.
  EXPECT_EQ(fresh.events[0].id, resumed.events.back().id);
  // Both sides are parsed and written compactly, so only content is compared and spacing does not
  // matter.
  EXPECT_EQ(QJsonDocument(snapshot["runs"].toArray()).toJson(QJsonDocument::Compact).toStdString(),
            QJsonDocument::fromJson(QByteArray::fromStdString(RecordsJson()))
                .toJson(QJsonDocument::Compact)
                .toStdString());
  // last is the number of the newest run, which here is run 2.
  EXPECT_EQ(snapshot["last"].toInt(), 2);
  EXPECT_EQ(snapshot["state"].toString(), "DISPLAYING");
}

TEST_F(WebSessionTest, WhoIsNextAndOnDeckComesWithTheWholeStateAndAsItChanges) {
  Start();
  auto first = std::make_unique<EventStream>(live_->Port());
  ASSERT_TRUE(first->WaitFor(1));
  // Before the session has told anyone, both names are empty strings, not missing fields.
  const QJsonObject empty = Json(first->events[0].data)["nextUp"].toObject();
  EXPECT_EQ(empty["next"].toString(), "");
  EXPECT_EQ(empty["onDeck"].toString(), "");

  // As the session tells its sinks; names with quotes and letters beyond ASCII.
  const NextUp anna{"12 Anna \"Ace\" Li", "7 J\xc3\xbcrgen"};
  // The names are sent to the live results directly, just as the session would tell its sinks; the
  // quotes and the ü check the JSON escaping.
  live_->NextUpChanged(anna);
  ASSERT_TRUE(first->WaitFor(2));
  const QJsonObject told = Json(first->events[1].data);
  EXPECT_EQ(told["type"].toString(), "next");
  EXPECT_EQ(told["nextUp"].toObject()["next"].toString(), QString::fromStdString(anna.next));
  EXPECT_EQ(told["nextUp"].toObject()["onDeck"].toString(), QString::fromStdString(anna.onDeck));
  const std::string lastSeen = first->events.back().id;
  first->Close();
  first.reset();

  // A change while the client is away comes when it resumes; a new client has it in its state.
  live_->NextUpChanged({"7 J\xc3\xbcrgen", ""});
  EventStream resumed(live_->Port(), lastSeen);
  ASSERT_TRUE(resumed.WaitFor(1));
  EXPECT_EQ(Json(resumed.events[0].data)["type"].toString(), "next");
  EXPECT_EQ(Json(resumed.events[0].data)["nextUp"].toObject()["next"].toString(),
            QString::fromUtf8("7 J\xc3\xbcrgen"));
  EventStream fresh(live_->Port());
  ASSERT_TRUE(fresh.WaitFor(1));
  const QJsonObject now = Json(fresh.events[0].data)["nextUp"].toObject();
  EXPECT_EQ(now["next"].toString(), QString::fromUtf8("7 J\xc3\xbcrgen"));
  EXPECT_EQ(now["onDeck"].toString(), "");
}

// Standings as an event desk would hand them over: per class, competitors in the overall order.
std::shared_ptr<const Standings> HandMadeStandings(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& classes) {
  // Each class gets one overall table, with places counted from 1 in the order given and a total
  // of 100 minus the place; the second label thus gets place 2 and "98". Class names are not
  // checked for duplicates.
  auto s = std::make_shared<Standings>();
  for (const auto& [group, labels] : classes) {
    s->groups.push_back(group);
    StandingTable t;
    t.kind = StandingKind::Overall;
    t.group = group;
    t.title = group + " overall";
    t.totalColumn = "Points";
    for (const std::string& label : labels) {
      StandingRow row;
      row.place = static_cast<int>(t.rows.size()) + 1;
      row.label = label;
      row.group = group;
      row.totalText = std::to_string(100 - row.place);
      t.rows.push_back(row);
    }
    s->tables.push_back(t);
  }
  return s;
}

// The standings are served whole or per class, with a version header, and each change is a
// "standings" event whose version grows; handing over nullptr clears them again.
TEST_F(WebSessionTest, StandingsAreServedPerClassAndTheStreamTellsOfEachChange) {
  Start();
  const quint16 port = live_->Port();
  // With no standings both lists are empty, and this exact text is expected back after they are
  // cleared.
  const std::string none = R"({"groups":[],"tables":[]})";
  EXPECT_EQ(GetPath(port, "/api/standings").body.toStdString(), none);
  auto stream = std::make_unique<EventStream>(port);
  ASSERT_TRUE(stream->WaitFor(1));
  EXPECT_TRUE(Json(stream->events[0].data)["standings"].isNull()) << "no event, no standings";

  const auto first = HandMadeStandings(
      {{"Open", {"1 Ann", "2 Bo \"B\" <i>"}}, {"", {"3 Cy"}}, {"Wo/men & +", {"4 Di"}}});
  live_->StandingsChanged(first);
  ASSERT_TRUE(stream->WaitFor(2));
  const QJsonObject told = Json(stream->events[1].data);
  EXPECT_EQ(told["type"].toString(), "standings");
  const QJsonObject notice = told["standings"].toObject();
  EXPECT_EQ(notice["groups"].toArray(), QJsonArray({"Open", "", QString::fromUtf8("Wo/men & +")}));
  // Every class, or one of them by its name as a page asks for it (percent-encoded).
  const struct {
    QByteArray path;
    std::string body;
  } asked[] = {
      {"/api/standings", StandingsJson(*first)},
      {"/api/standings?class=Open", StandingsJson(*first, "Open")},
      {"/api/standings?class=", StandingsJson(*first, "")},
      {"/api/standings?class=Wo%2Fmen%20%26%20%2B", StandingsJson(*first, "Wo/men & +")},
      {"/api/standings?class=Nobody", StandingsJson(*first, "Nobody")},
  };
  for (const auto& a : asked) {
    SCOPED_TRACE(a.path.toStdString());
    const test::HttpReply reply = GetPath(port, a.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.toStdString(), a.body);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    // The version header must match the version in the event, so a page can tell whether its
    // tables are current.
    EXPECT_EQ(reply.Header("X-Standings-Version").toInt(), notice["version"].toInt());
  }

  // A change while the client is away comes when it resumes; a new client has the notice in
  // its whole state, and the served tables are the new ones.
  const std::string lastSeen = stream->events.back().id;
  // The stream is destroyed without Close(), unlike the earlier tests; resuming must work either
  // way.
  stream.reset();
  const auto second = HandMadeStandings({{"Open", {"2 Bo \"B\" <i>", "1 Ann"}}});
  live_->StandingsChanged(second);
  EventStream resumed(port, lastSeen);
  ASSERT_TRUE(resumed.WaitFor(1));
  const QJsonObject again = Json(resumed.events[0].data);
  EXPECT_EQ(again["type"].toString(), "standings");
  // The version only grows, so a client can tell the new tables from the ones it holds.
  EXPECT_GT(again["standings"].toObject()["version"].toInt(), notice["version"].toInt());
  EventStream fresh(port);
  ASSERT_TRUE(fresh.WaitFor(1));
  EXPECT_EQ(Json(fresh.events[0].data)["standings"].toObject()["groups"].toArray(),
            QJsonArray({"Open"}));
  EXPECT_EQ(GetPath(port, "/api/standings?class=Open").body.toStdString(),
            StandingsJson(*second, "Open"));

  // The event closed.
  live_->StandingsChanged(nullptr);
  // Clearing the standings is an event of its own, whose standings field is null.
  ASSERT_TRUE(fresh.WaitFor(2));
  EXPECT_TRUE(Json(fresh.events[1].data)["standings"].isNull());
  EXPECT_EQ(GetPath(port, "/api/standings").body.toStdString(), none);
  EXPECT_EQ(GetPath(port, "/api/standings?class=Open").body.toStdString(), none);
}

TEST_F(WebSessionTest, StandingsToldBeforeTheServerStartedAreServedOnceItDoes) {
  LiveResultsOptions options;
  options.port = 0;
  // Port 0 lets the system pick a free port, which Port() reads back once the server has started.
  LiveResults live(options);
  const auto told = HandMadeStandings({{"Open", {"1 Ann"}}});
  // The standings are given before Start(); they must be kept and served once the server runs.
  live.StandingsChanged(told);
  ASSERT_TRUE(live.Start()) << live.StatusText();
  EXPECT_EQ(GetPath(live.Port(), "/api/standings").body.toStdString(), StandingsJson(*told));
}

TEST_F(WebSessionTest, TheUnitIsTheSettingsModelsAsTheSettingsPageSetsIt) {
  settings_ = std::make_unique<SettingsModel>();
  // AutoSave is turned off in this settings model; the display unit must then follow the radio
  // button on the form.
  settings_->SetBool(SettingId::AutoSave, false);
  TForm1& form = Start();
  EventStream stream(live_->Port());
  ASSERT_TRUE(stream.WaitFor(1));
  form.SecRadioButton->click();
  GateRun(345);
  ASSERT_TRUE(stream.WaitFor(4));
  // Events 0 to 2 are the snapshot, MEASURING and the result, so index 2 is the result.
  const QJsonObject result = Json(stream.events[2].data);
  EXPECT_EQ(result["type"].toString(), "result");
  EXPECT_EQ(result["display"].toObject()["key"].toString(), "sec");
}

// Every board row must show the same name, km/h, mph and seconds text as the Scoreboard grid row
// at the same index.
TEST_F(WebSessionTest, TheBoardIsTheScoreboardPageRowForRow) {
  TForm1& form = Start();
  // Seconds: the shortest time first; two equal times, and penalties that count only from the
  // next result on, as on the Scoreboard page.
  form.SecRadioButton->setChecked(true);
  GateRun(400);
  form.Button1Click();
  GateRun(300);
  form.Button4Click();  // 5.3 s from the next result on
  form.Button1Click();
  GateRun(500);
  form.Button1Click();
  GateRun(300);
  form.Button4Click();  // after the last result: the board does not show it yet
  ServedRuns();

  EventStream stream(live_->Port());
  ASSERT_TRUE(stream.WaitFor(1));
  const QJsonArray board = Json(stream.events[0].data)["board"].toArray();
  ASSERT_EQ(board.size(), 4);
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const QJsonObject shown = board[row].toObject();
    EXPECT_EQ(shown["name"].toString(), form.StringGrid2->item(row, 1)->text());
    EXPECT_EQ(shown["kmh"].toString(), form.StringGrid2->item(row, 2)->text());
    EXPECT_EQ(shown["mph"].toString(), form.StringGrid2->item(row, 3)->text());
    EXPECT_EQ(shown["seconds"].toString(), form.StringGrid2->item(row, 4)->text());
  }
  // Run 4 has the same time as run 2 but its penalty came after the last result, so it leads
  // without it.
  EXPECT_EQ(board[0].toObject()["number"].toInt(), 4) << "the penalty after it is not counted yet";
  // Run 2's penalty was given before later results, so it counts and puts run 2 last.
  EXPECT_EQ(board[3].toObject()["number"].toInt(), 2) << "the penalty before the last result is";
}

TEST_F(WebSessionTest, TheDiagnosticsPageShowsTheAddressAndItsCodeOnlyWhenOpenToTheNetwork) {
  // Each pass starts a new window, and form_.reset() at the end stops it so that the second pass
  // starts fresh.
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "local network" : "this computer only");
    LiveResultsOptions options;
    options.network = network;
    TForm1& form = Start(options);
    const std::string url = live_->NetworkUrl();
    const QString line = QString::fromStdString(live_->StatusText());
    ASSERT_TRUE(Until([&] { return form.DiagnosticsInfo->text().contains(line); }));
    if (!network) {
      EXPECT_EQ(url, "");
      EXPECT_TRUE(line.contains("127.0.0.1:"));
    } else if (!url.empty()) {
      EXPECT_TRUE(line.contains(QString::fromStdString(url)));
      EXPECT_TRUE(form.LiveResultsInfo->text().contains(QString::fromStdString(url)));
    }
    // The QR code is shown exactly when there is a URL, and its text is that URL, or empty.
    EXPECT_EQ(!form.LiveResultsQr->isHidden(), !url.empty());
    EXPECT_EQ(form.LiveResultsQr->text().toStdString(), url);
    if (!url.empty()) {
      EXPECT_FALSE(form.LiveResultsQr->modules().empty());
    }
    form_.reset();
  }
}

TEST_F(WebSessionTest, APortInUseIsToldInTheStatusBarAndOnTheDiagnosticsPage) {
  // Another program holds the port.
  QTcpServer other;
  // Port 0 gives a free local port, which this server then holds so that LiveResults cannot bind
  // it.
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
  const QString port = QString::number(other.serverPort());
  LiveResultsOptions options;
  options.port = other.serverPort();
  live_ = std::make_unique<LiveResults>(options);
  // Start() fails because the port is taken; the window must still come up and report why.
  EXPECT_FALSE(live_->Start());
  // The callback hooks the failed live results into the window's services, so the status bar and
  // Diagnostics page can report it.
  TForm1& form = Show("[Settings]\nAutoSave=0\n", [this](GatePort&, WindowServices& services) {
    services.links.push_back(live_.get());
    services.liveResults = live_.get();
  });
  EXPECT_TRUE(Until([&] {
    return form.StatusBar1->portText().endsWith(" | Web: port " + port + " in use");
  })) << form.StatusBar1->portText().toStdString();
  EXPECT_TRUE(Until([&] {
    return form.DiagnosticsInfo->text().contains("Live results: not started, port " + port +
                                                 " is in use by another program");
  })) << form.DiagnosticsInfo->text().toStdString();
  // A server that did not start has no address to show, so the QR code stays hidden.
  EXPECT_TRUE(form.LiveResultsQr->isHidden());
}

}  // namespace
}  // namespace zelvora
