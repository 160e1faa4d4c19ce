// The window's settings controls bound to the settings model the program hands it.
#include <QApplication>
#include <QSpinBox>
#include <QtTest>

#include "profile.h"
#include "settings_model.h"
#include "window_fixture.h"

using zelvora::SettingId;
using zelvora::SettingsModel;
using zelvora::Unit;
using zelvora::testing::WindowFixture;

class WindowSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // The program reads the settings file once, into the model: a window handed the model
  // shows the model's values, not the file's, and runs the handlers of the values that differ
  // from the design.
  void aWindowHandedTheModelReadsNoSettingsFile() {
    WindowFixture f;
    f.WriteSettings("[Measurement]\nDistance=50\nMaxTime=4\n[Settings]\nPenalty=12\n");
    f.WriteWorkFile("given.ini", "[Measurement]\nDistance=80\nMaxTime=9\n[Settings]\nDuoMode=1\n");
    SettingsModel model;
    model.Load(zelvora::IniProfile(f.WorkingFolder() + "/given.ini"));
    f.settings = &model;
    zelvora::TForm1& w = f.Start();

    QCOMPARE(w.TrackBar1->value(), 80);
    QCOMPARE(w.Label8->text(), QStringLiteral("80"));  // TrackBar1Change ran
    QCOMPARE(w.TrackBar2->value(), 9);
    QCOMPARE(w.Label6->text(), QStringLiteral("9"));
    QCOMPARE(w.TrackBar3->value(), 5);  // the file's 12 never read
    QVERIFY(w.DuoSwoopRadioButton->isChecked());
    QVERIFY(w.SecRadioButton->isChecked());
    QVERIFY(w.TrackBar1->isHidden());
    QCOMPARE(w.ShownUnit(), Unit::Sec);
    QVERIFY(f.errors.empty());
  }

  // A control's change reaches the model before its handler runs; a change of the model shows
  // in its control as one from code would, handlers included.
  void controlsAndModelFollowEachOther() {
    WindowFixture f;
    SettingsModel model;
    f.settings = &model;
    zelvora::TForm1& w = f.Start();
    std::vector<SettingId> heard;
    model.AddListener([&](SettingId id) { heard.push_back(id); });

    w.TrackBar2->setValue(11);
    QCOMPARE(model.Form().maxTime.position, 11);
    w.MphRadioButton->click();
    QCOMPARE(model.SelectedUnit(), Unit::Mph);
    w.LogfileSeparatorText->setText(QStringLiteral("|"));
    QCOMPARE(model.Form().logSeparator, std::string("|"));
    QCOMPARE(heard, (std::vector<SettingId>{SettingId::MaxTime, SettingId::Kmh, SettingId::Mph,
                                            SettingId::LogSeparator}));

    model.SetInt(SettingId::Distance, 44);
    QCOMPARE(w.TrackBar1->value(), 44);
    QCOMPARE(w.Label8->text(), QStringLiteral("44"));
    QCOMPARE(w.StatusText(2), std::string("44 meters"));
    model.SetBool(SettingId::DuoMode, true);
    QVERIFY(w.DuoSwoopRadioButton->isChecked());
    // The swoop handler's own changes go back to the model.
    QVERIFY(w.SecRadioButton->isChecked());
    QCOMPARE(model.SelectedUnit(), Unit::Sec);
    QVERIFY(!model.Form().distanceVisible);
    model.SetInt(SettingId::WebPort, 9090);
    QCOMPARE(w.WebPortSpinBox->value(), 9090);
    model.Set(SettingId::BrokerCourse, "north");
    QCOMPARE(w.BrokerCourseText->text(), QStringLiteral("north"));
    QVERIFY(f.errors.empty());

    // The close writes the model.
    f.Close();
    const zelvora::IniProfile saved(f.SettingsPath());
    QCOMPARE(saved.Read("Broker", "Course"), std::optional<std::string>("north"));
    QCOMPARE(saved.Read("Measurement", "Distance"), std::optional<std::string>("44"));
    QCOMPARE(saved.Read("Units", "Sec"), std::optional<std::string>("1"));
  }

  // The course reads the model: a run's distance is the model's as the run is recorded.
  void theCourseReadsTheModel() {
    WindowFixture f;
    SettingsModel model;
    f.settings = &model;
    f.Start();
    model.SetInt(SettingId::Distance, 60);
    f.Run(2000);
    QCOMPARE(f.Runs().size(), std::size_t(1));
    QCOMPARE(f.Runs()[0]->RawDistance(), 60);
  }
};

QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
