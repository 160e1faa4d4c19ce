// The window on the emulated gate port with the live results server as one of its sinks and
// links: the fixture of the tests that read a real session's results over HTTP.
#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QString>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emulated_window_test.h"
#include "http_client.h"
#include "live_results.h"
#include "measurement_model.h"
#include "run_export.h"
#include "settings_model.h"
#include "widgets.h"

namespace zelvora::test {

class LiveWindowTest : public EmulatedWindowTest {
 protected:
  static constexpr std::int64_t kMs = 1'000'000;

  void SetUp() override {
    EmulatedWindowTest::SetUp();
    emu_.Set(false, false);
  }
  void TearDown() override {
    form_.reset();  // the session goes before the sink it publishes to
    live_.reset();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EmulatedWindowTest::TearDown();
  }

  // With `eventDesk`, the course keeps events as the program's does (form_.app().Desk()).
  TForm1& Start(LiveResultsOptions options = {}, bool eventDesk = false) {
    // Names in the list files' 8-bit text: the pages show them as the window does.
    std::ofstream(root_ + "/club.txt") << "*** Club ***\nJ\xfcrgen\nAnna \"Ace\" Li\nMarta\n";
    options.port = 0;
    options.separators = SystemSeparators();
    if (settings_) options.settings = settings_.get();
    live_ = std::make_unique<LiveResults>(options);
    EXPECT_TRUE(live_->Start()) << live_->StatusText();
    TForm1& form = Show("[Settings]\nAutoSave=0\n", [&](GatePort&, WindowServices& services) {
      services.eventDesk = eventDesk;
      services.sinks.push_back(live_.get());
      services.links.push_back(live_.get());
      services.liveResults = live_.get();
      if (settings_) services.settings = settings_.get();
    });
    if (!settings_) live_->SetUnitSource([&form] { return form.ShownUnit(); });
    live_->SetRuns(form.course().Measurements());
    return form;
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
  // A remark typed into list row `row` (1 = newest), as the grid's editor hands it over, and
  // the edit done (Enter).
  void TypeRemark(int row, const QString& text) {
    QAbstractItemModel* model = form_->StringGrid1->model();
    model->setData(model->index(row - 1, MeasurementModel::kRemarkColumn), text);
    model->submit();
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

  std::unique_ptr<LiveResults> live_;
  // For the next Start(): the program's one settings model, shared by the window and the
  // live results (none: the window reads the settings file, the unit comes from the window).
  std::unique_ptr<SettingsModel> settings_;
};

}  // namespace zelvora::test
