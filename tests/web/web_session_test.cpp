// The live results of a real session: the window on the emulated gate port, runs made by gate
// edges, and what /api/runs and /api/events give of them, penalties and remarks included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "competitors.h"
#include "gate_emulator_client.h"
#include "http_client.h"
#include "live_results.h"
#include "main_window.h"
#include "measurement_model.h"
#include "posix_serial_port.h"
#include "qr_code.h"
#include "run_export.h"
#include "settings.h"
#include "widgets.h"
#include "window_services.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using test::EventStream;
using test::GateEmulator;
using test::GetPath;
using test::Until;

constexpr std::int64_t kMs = 1'000'000;

class WebSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvora-web-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    setenv("XDG_STATE_HOME", root_.c_str(), 1);
    services_.reporter.onBox = [this](const std::string& text) { boxes_.push_back(text); };
    emu_.Replug();
    emu_.Support(true, true);
    emu_.Set(false, false);
  }
  void TearDown() override {
    form_.reset();
    port_.reset();
    live_.reset();
    std::filesystem::remove_all(root_);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  }

  TForm1& Start(LiveResultsOptions options = {}) {
    std::ofstream(SettingsFilePath()) << "[Settings]\nAutoSave=0\n";
    // Names in the list files' 8-bit text: the page shows them as the window does.
    std::ofstream(root_ + "/club.txt") << "*** Club ***\nJ\xfcrgen\nAnna \"Ace\" Li\nMarta\n";
    options.port = 0;
    options.separators = SystemSeparators();
    live_ = std::make_unique<LiveResults>(options);
    EXPECT_TRUE(live_->Start()) << live_->StatusText();
    port_ = std::make_unique<PosixSerialPort>(GateEmulator::Device());
    WindowServices services = services_.For(*port_, root_);
    services.sinks.push_back(live_.get());
    services.liveResults = live_.get();
    services.links.push_back(live_.get());
    form_ = std::make_unique<TForm1>(services);
    live_->SetUnitSource([f = form_.get()] { return f->ShownUnit(); });
    form_->CheckBox1->setChecked(false);  // no auto arm: the test arms
    form_->show();
    QCoreApplication::processEvents();
    return *form_;
  }

  // One run of `ms` through the gates, from ARMED; returns once the window has recorded it.
  void GateRun(std::int64_t ms) {
    const std::size_t before = form_->course().Measurements().size();
    const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
    emu_.Run({{entry, {}, true},
              {entry + 3 * kMs, {}, false},
              {entry + ms * kMs, true, {}},
              {entry + ms * kMs + 3 * kMs, false, {}}});
    ASSERT_TRUE(Until([&] { return form_->course().Measurements().size() == before + 1; }));
  }
  // A remark typed into list row `row` (1 = newest), as the grid's editor hands it over.
  void TypeRemark(int row, const QString& text) {
    QAbstractItemModel* model = form_->StringGrid1->model();
    model->setData(model->index(row - 1, MeasurementModel::kRemarkColumn), text);
  }
  std::string RecordsJson() const {
    std::vector<const TMeasurement*> runs;
    for (const auto& m : form_->course().Measurements()) runs.push_back(m.get());
    return RunsJson(runs, SystemSeparators());
  }
  // /api/runs once it has caught up with the records (the server hears of them in order).
  QByteArray ServedRuns() {
    QByteArray body;
    Until([&] {
      body = GetPath(live_->Port(), "/api/runs").body;
      return body.toStdString() == RecordsJson();
    });
    return body;
  }

  std::string root_;
  GateEmulator emu_;
  test::WindowTestServices services_;
  std::unique_ptr<LiveResults> live_;
  std::unique_ptr<PosixSerialPort> port_;
  std::unique_ptr<TForm1> form_;
  std::vector<std::string> boxes_;
};

QJsonObject Json(const std::string& data) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(data)).object();
}

TEST_F(WebSessionTest, RunsAreServedAsTheRecordsHoldThemWithLaterPenaltiesAndRemarks) {
  TForm1& form = Start();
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

  const QByteArray body = ServedRuns();
  ASSERT_EQ(body.toStdString(), RecordsJson());
  // And what that means, read by a JSON reader.
  const QJsonArray runs = QJsonDocument::fromJson(body).array();
  ASSERT_EQ(runs.size(), 4);
  const auto& records = form.course().Measurements();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject run = runs[i].toObject();
    EXPECT_EQ(run["number"].toInt(), records[i]->GetNumber());
    EXPECT_EQ(run["timeMs"].toInt(), records[i]->RawTimeMs());
    EXPECT_TRUE(run["endTime"].toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
  }
  EXPECT_EQ(runs[0]["name"].toString(), QString::fromUtf8("J\xc3\xbcrgen"));
  EXPECT_EQ(runs[1]["name"].toString(), QString::fromUtf8("Anna \"Ace\" Li"));
  EXPECT_EQ(runs[0]["remark"].toString(), QString::fromUtf8("gusty, \"wind\" \\ \xc3\xbc"));
  EXPECT_EQ(runs[2]["penaltyMs"].toInt(), 2 * form.TrackBar3->value() * 1000);
  EXPECT_EQ(runs[2]["seconds"].toString().toStdString(), records[2]->SecStr('.'));
  EXPECT_TRUE(runs[3]["missed"].toBool());
  EXPECT_FALSE(runs[2]["missed"].toBool());
}

TEST_F(WebSessionTest, AStreamResumedAfterADisconnectGetsWhatItMissedAndNothingTwice) {
  TForm1& form = Start();
  auto first = std::make_unique<EventStream>(live_->Port());
  ASSERT_TRUE(first->WaitFor(1));
  EXPECT_EQ(first->Status(), 200);
  EXPECT_EQ(Json(first->events[0].data)["type"].toString(), "snapshot");
  EXPECT_EQ(Json(first->events[0].data)["state"].toString(), "ARMED");

  GateRun(345);
  // The run, then the state it leaves the course in.
  ASSERT_TRUE(first->WaitFor(4));
  std::vector<QString> kinds;
  for (std::size_t i = 1; i < first->events.size(); ++i) {
    const QJsonObject e = Json(first->events[i].data);
    kinds.push_back(e["type"].toString() + ":" + e["state"].toString());
  }
  EXPECT_EQ(kinds, (std::vector<QString>{"state:MEASURING", "result:", "state:DISPLAYING"}));
  const QJsonObject result = Json(first->events[2].data);
  EXPECT_EQ(result["run"].toObject()["timeMs"].toInt(),
            form.course().Measurements()[0]->RawTimeMs());
  EXPECT_EQ(result["board"].toArray(), QJsonArray{QJsonValue(0)});
  EXPECT_EQ(result["display"].toObject()["unit"].toString(), "Km/h");
  const std::string lastSeen = first->events.back().id;
  first->Close();
  first.reset();

  // While it is away: an arm, a run, a penalty and a remark.
  form.Button1Click();
  GateRun(280);
  form.Button4Click();
  TypeRemark(2, "tail wind");
  ServedRuns();

  EventStream resumed(live_->Port(), lastSeen);
  // ARMED, MEASURING, the result, DISPLAYING, the penalty and the remark: six, numbered on.
  ASSERT_TRUE(resumed.WaitFor(6));
  const std::size_t dot = lastSeen.rfind('.');
  const std::uint64_t last = std::stoull(lastSeen.substr(dot + 1));
  std::vector<QString> missed;
  for (std::size_t i = 0; i < resumed.events.size(); ++i) {
    EXPECT_EQ(resumed.events[i].id, lastSeen.substr(0, dot + 1) + std::to_string(last + 1 + i));
    const QJsonObject e = Json(resumed.events[i].data);
    missed.push_back(e["type"].toString() + ":" + e["state"].toString() +
                     QString::number(e["run"].toObject()["number"].toInt(-1)));
  }
  EXPECT_EQ(missed, (std::vector<QString>{"state:ARMED-1", "state:MEASURING-1", "result:1",
                                          "state:DISPLAYING-1", "penalty:1", "remark:0"}));
  // Nothing more comes: each of them came once.
  QCoreApplication::processEvents();
  EXPECT_FALSE(resumed.WaitFor(7, 300));
  EXPECT_EQ(Json(resumed.events[5].data)["run"].toObject()["remark"].toString(), "tail wind");
  EXPECT_EQ(Json(resumed.events[4].data)["run"].toObject()["penaltyMs"].toInt(),
            form.TrackBar3->value() * 1000);

  // A new client starts from the whole state, which is what the records hold now.
  EventStream fresh(live_->Port());
  ASSERT_TRUE(fresh.WaitFor(1));
  const QJsonObject snapshot = Json(fresh.events[0].data);
  EXPECT_EQ(fresh.events[0].id, resumed.events.back().id);
  EXPECT_EQ(QJsonDocument(snapshot["runs"].toArray()).toJson(QJsonDocument::Compact).toStdString(),
            QJsonDocument::fromJson(QByteArray::fromStdString(RecordsJson()))
                .toJson(QJsonDocument::Compact)
                .toStdString());
  EXPECT_EQ(snapshot["last"].toInt(), 1);
  EXPECT_EQ(snapshot["state"].toString(), "DISPLAYING");
}

TEST_F(WebSessionTest, TheBoardRanksAsTheScoreboardPageDoes) {
  TForm1& form = Start();
  // Seconds: the shortest time first, penalties counted at the next ranking.
  form.SecRadioButton->setChecked(true);
  auto stream = std::make_unique<EventStream>(live_->Port());
  for (const std::int64_t ms : {400, 300, 500, 300}) {
    GateRun(ms);
    form.Button1Click();
  }
  ServedRuns();
  ASSERT_TRUE(Until([&] {
    stream->WaitFor(1, 10);
    for (const auto& e : stream->events) {
      const QJsonObject o = Json(e.data);
      if (o["type"] == "result" && o["run"].toObject()["number"].toInt() == 3) return true;
    }
    return false;
  }));
  QJsonArray board;
  for (const auto& e : stream->events) {
    const QJsonObject o = Json(e.data);
    if (o["type"] == "result") board = o["board"].toArray();
  }
  QJsonArray shown;
  for (int row = 0; row < 4; ++row) {
    const QString name = form.StringGrid2->item(row, 1)->text();
    for (const auto& m : form.course().Measurements()) {
      if (QString::fromUtf8(ToDisplayUtf8(m->GetName())) == name &&
          QString::fromStdString(m->SecStr('.')) == form.StringGrid2->item(row, 4)->text()) {
        shown.append(m->GetNumber());
        break;
      }
    }
  }
  EXPECT_EQ(board, shown) << "the Scoreboard page's order";
}

TEST_F(WebSessionTest, TheDiagnosticsPageShowsTheAddressAndItsCodeOnlyWhenOpenToTheNetwork) {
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
    EXPECT_EQ(!form.LiveResultsQr->isHidden(), !url.empty());
    EXPECT_EQ(form.LiveResultsQr->text().toStdString(), url);
    if (!url.empty()) {
      EXPECT_FALSE(form.LiveResultsQr->modules().empty());
    }
    form_.reset();
  }
}

}  // namespace
}  // namespace zelvora

int main(int argc, char** argv) {
  zelvora::test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LC_ALL", "C", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
