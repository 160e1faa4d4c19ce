// What the window reads and leaves behind: the history file at close, the settings file from
// one start to the next, and the competitor lists of the working folder.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <mutex>
#include <thread>

#include "datetime.h"
#include "profile.h"
#include "widgets.h"
#include "window_fixture.h"

using zelvora::testing::WindowFixture;

namespace {

// The history files of the working folder.
std::vector<std::string> HistoryNames(const WindowFixture& f) {
  std::vector<std::string> names;
  for (const std::string& n : f.WorkNames()) {
    if (n.size() > 8 && n.substr(n.size() - 8) == ".history") names.push_back(n);
  }
  return names;
}

std::string Stamp(const zelvora::TMeasurement& m) {
  return zelvora::FormatDateTime("dd/mm/yyyy hh:nn:ss", m.GetStamp(), zelvora::SystemSeparators());
}

// A link to another machine whose texts the test sets, reporting from a thread of its own.
class FakeLink final : public zelvora::LinkStatus {
 public:
  std::string StatusText() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string ShortText() const override {
    std::lock_guard lock(mutex_);
    return short_;
  }
  void SetChangeSink(std::function<void()> sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }
  void Set(const std::string& status, const std::string& shortText) {
    std::function<void()> sink;
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      short_ = shortText;
      sink = sink_;
    }
    std::thread([sink] {
      if (sink) sink();
    }).join();
  }
  bool HasSink() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(sink_);
  }

 private:
  mutable std::mutex mutex_;
  std::string status_ = "Broker mqtt://desk, course main: connecting";
  std::string short_ = "MQTT: connecting";
  std::function<void()> sink_;
};

// Picks entry `index` from the box's drop-down list, as the operator does.
void Choose(QComboBox* box, int index) {
  box->showPopup();
  QAbstractItemView* view = box->view();
  view->setCurrentIndex(view->model()->index(index, 0));
  QTest::keyClick(view, Qt::Key_Return);
}

QStringList Lines(const QListWidget& list) {
  QStringList lines;
  for (int i = 0; i < list.count(); ++i) lines << list.item(i)->text();
  return lines;
}

}  // namespace

class WindowFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void closeWritesEveryRunToTheHistoryFile() {
    WindowFixture f;
    // A Windows-1252 list; the remark is typed (UTF-8 in memory): the file holds both in
    // Windows-1252, as every text has it there.
    f.WriteWorkFile("list.txt", "Anna\r\nBj\xF6rn\r\n");
    zelvora::TForm1& w = f.Start();

    f.Run(1500);         // Anna
    w.Button4->click();  // one penalty of 5 s
    w.Button1Click();
    f.Run(1500);  // Björn
    auto* editor = qobject_cast<QLineEdit*>(w.StringGrid1->currentEditor());
    QTest::keyClicks(editor, "b");
    QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(QChar(0xF6)),
                        Qt::NoModifier);  // "ö"
    QTest::keyClicks(editor, "ig");
    w.Button1Click();
    w.Button3->click();  // missed; the selection stayed on Björn
    w.Button1Click();
    w.ComPort1DSRChange(f.clock.NowNs());  // still measured at close: dropped
    QCOMPARE(f.State(), std::string("MEASURING"));
    // The separator in force at the close applies to every line.
    w.LogfileSeparatorText->setText(QStringLiteral(";"));

    const QDateTime before = QDateTime::currentDateTime();
    f.Close();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(f.errors.empty());
    QCOMPARE(f.Runs().size(), std::size_t(3));
    QVERIFY(!f.port->Dtr());

    const std::vector<std::string> names = HistoryNames(f);
    QCOMPARE(names.size(), std::size_t(1));
    QCOMPARE(f.WorkNames().size(), std::size_t(2));  // no temporary file left behind
    const QString name = QString::fromStdString(names[0]);
    QVERIFY(
        QRegularExpression(QStringLiteral("^\\d\\d_\\d\\d_\\d{4}_\\d\\d_\\d\\d_\\d\\d\\.history$"))
            .match(name)
            .hasMatch());
    const QDateTime named =
        QDateTime::fromString(name.left(19), QStringLiteral("dd_MM_yyyy_HH_mm_ss"));
    QVERIFY(named.isValid());
    QVERIFY(named >= before.addMSecs(-before.time().msec()));
    QVERIFY(named <= after);

    const auto& runs = f.Runs();
    const std::string expected = Stamp(*runs[0]) +
                                 ";Anna;16.62;10.33;6.500;(5.0 penalty);\r\n" +                 //
                                 Stamp(*runs[1]) + ";Bj\xF6rn;72.00;44.75;1.500;b\xF6ig\r\n" +  //
                                 Stamp(*runs[2]) + ";Bj\xF6rn;0.00;0.00;30.000;\"MISSED\" \r\n";
    QCOMPARE(WindowFixture::ReadBytes(f.WorkingFolder() + "/" + names[0]), expected);
  }

  void closeWithoutRunsOrWithoutAutoSave_data() {
    QTest::addColumn<bool>("autoSave");
    QTest::addColumn<bool>("withRun");
    QTest::newRow("nothing recorded: an empty file") << true << false;
    QTest::newRow("auto save cleared: no file") << false << true;
  }
  void closeWithoutRunsOrWithoutAutoSave() {
    QFETCH(bool, autoSave);
    QFETCH(bool, withRun);
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    w.CheckBox4->setChecked(autoSave);
    if (withRun) f.Run(1500);
    f.Close();
    QVERIFY(f.errors.empty());
    const std::vector<std::string> names = HistoryNames(f);
    if (!autoSave) {
      QVERIFY(f.WorkNames().empty());
      return;
    }
    QCOMPARE(names.size(), std::size_t(1));
    QCOMPARE(f.WorkNames().size(), std::size_t(1));
    QCOMPARE(std::filesystem::file_size(f.WorkingFolder() + "/" + names[0]), std::uintmax_t(0));
  }

  void aCloseThatCannotWriteShowsWhyAndStillEnds() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    f.Run(1500);
    // A read-only settings file and a working folder that is gone.
    f.WriteSettings("[Settings]\r\n");
    std::filesystem::permissions(f.SettingsPath(), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    std::filesystem::remove_all(f.WorkingFolder());
    f.Close();
    QCOMPARE(f.errors.size(), std::size_t(2));
    QCOMPARE(f.errors[0], "Unable to write to " + f.SettingsPath() + ".");
    QVERIFY(f.errors[1].rfind("Cannot create file " + f.WorkingFolder() + "/", 0) == 0);
    QVERIFY(f.errors[1].find(".history") != std::string::npos);
    QVERIFY(!f.port->IsOpen());
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.QuickReloadTimer->isActive());
  }

  void settingsComeBackAtTheNextStart() {
    WindowFixture f;
    {
      zelvora::TForm1& w = f.Start();
      w.TrackBar1->setValue(42);
      w.TrackBar2->setValue(3);
      w.TrackBar3->setValue(9);
      w.MphRadioButton->setChecked(true);
      w.CheckBox1->setChecked(false);
      w.CheckBox4->setChecked(false);
      w.UseNamesCheckBox->setChecked(false);
      w.NextNameCheckBox->setChecked(false);
      w.CheckBox5->setChecked(false);
      w.CheckBox6->setChecked(true);
      w.LogfileSeparatorText->setText(QStringLiteral("|"));
      w.PortComboBox->lineEdit()->selectAll();
      QTest::keyClicks(w.PortComboBox->lineEdit(), QStringLiteral("/dev/ttyUSB7"));  // not listed
      f.Close();
    }
    QVERIFY(std::filesystem::is_regular_file(f.SettingsPath()));
    QVERIFY(f.WorkNames().empty());  // the settings never land in the working folder

    zelvora::TForm1& w = f.Start();
    QCOMPARE(w.TrackBar1->value(), 42);
    QCOMPARE(w.TrackBar2->value(), 3);
    QCOMPARE(w.TrackBar3->value(), 9);
    QCOMPARE(w.Label8->text(), QStringLiteral("42"));
    QCOMPARE(w.Label6->text(), QStringLiteral("3"));
    QCOMPARE(w.Label10->text(), QStringLiteral("9"));
    QCOMPARE(w.StatusText(2), std::string("42 meters"));
    QVERIFY(w.MphRadioButton->isChecked());
    QVERIFY(!w.KmhRadioButton->isChecked());
    QVERIFY(!w.SecRadioButton->isChecked());
    QVERIFY(!w.CheckBox1->isChecked());
    QVERIFY(!w.CheckBox4->isChecked());
    QVERIFY(!w.UseNamesCheckBox->isChecked());
    QVERIFY(!w.NextNameCheckBox->isChecked());
    QVERIFY(!w.CheckBox5->isChecked());
    QVERIFY(w.CheckBox2->isHidden());
    QVERIFY(w.CheckBox3->isHidden());
    QVERIFY(w.CheckBox6->isChecked());
    QVERIFY(f.port->Rts());
    QCOMPARE(w.LogfileSeparatorText->text(), QStringLiteral("|"));
    QCOMPARE(w.PortComboBox->currentText(), QStringLiteral("/dev/ttyUSB7"));
    QVERIFY(w.PortComboBox->findText(QStringLiteral("simulated")) >= 0);
    QVERIFY(w.NormalSwoopRadioButton->isChecked());
    QVERIFY(!w.TrackBar1->isHidden());
    // The stored unit is in force: the distance counts and the big number is in mph.
    f.Run(1500);
    QCOMPARE(f.Runs().front()->RawDistance(), 42);
    QCOMPARE(w.ResultLabel2->text(), QStringLiteral("Mph"));
    QVERIFY(f.errors.empty());
  }

  void linksAreShownOnDiagnosticsAndInTheStatusBarAsTheyChange() {
    WindowFixture f;
    FakeLink link;
    f.links = {&link};
    zelvora::TForm1& w = f.Start();
    QVERIFY(link.HasSink());
    QCOMPARE(w.StatusBar1->portText(), QStringLiteral("Port: simulated | MQTT: connecting"));
    QVERIFY2(w.DiagnosticsInfo->text().endsWith("\nBroker mqtt://desk, course main: connecting"),
             qPrintable(w.DiagnosticsInfo->text()));
    // Told from another thread: shown once the window's thread gets to it.
    link.Set("Broker mqtt://desk, course main: away (the connection was lost), 2 waiting",
             "MQTT: away, 2 waiting");
    QTRY_COMPARE(w.StatusBar1->portText(),
                 QStringLiteral("Port: simulated | MQTT: away, 2 waiting"));
    QVERIFY(w.DiagnosticsInfo->text().endsWith("away (the connection was lost), 2 waiting"));
    f.form.reset();
    QVERIFY(!link.HasSink());  // the window is gone: no more calls into it
  }

  void thePortInUseIsShownAndStoredOnlyOnceChosen() {
    WindowFixture f;
    // Two closes within one second would want the same history file name.
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    {
      zelvora::TForm1& w = f.Start();
      QCOMPARE(w.StatusBar1->portText(), QStringLiteral("Port: simulated"));
      QVERIFY2(w.GatePortInfo->text().startsWith(QStringLiteral("In use: simulated")),
               qPrintable(w.GatePortInfo->text()));
      f.Close();
    }
    // Not chosen: a start script's fallback must keep working at the next start.
    QVERIFY(!zelvora::IniProfile(f.SettingsPath()).Read("Hardware", "Port"));

    zelvora::TForm1& w = f.Start();
    w.PortComboBox->setCurrentIndex(w.PortComboBox->findText(QStringLiteral("simulated")));
    emit w.PortComboBox->activated(w.PortComboBox->currentIndex());  // as the user's pick
    f.Close();
    QCOMPARE(zelvora::IniProfile(f.SettingsPath()).Read("Hardware", "Port").value_or(""),
             std::string("simulated"));
    QVERIFY(f.errors.empty());
  }

  void duoComesBackWithSecondsAndWithoutDistance() {
    WindowFixture f;
    f.Start().DuoSwoopRadioButton->setChecked(true);
    f.Close();
    const std::string ini = WindowFixture::ReadBytes(f.SettingsPath());
    for (const char* line : {"Kmh=0", "Mph=0", "Sec=1", "NormalMode=0", "DuoMode=1"}) {
      QVERIFY2(ini.find(line) != std::string::npos, line);
    }

    zelvora::TForm1& w = f.Start();
    QVERIFY(w.DuoSwoopRadioButton->isChecked());
    QVERIFY(!w.NormalSwoopRadioButton->isChecked());
    QVERIFY(w.SecRadioButton->isChecked());
    for (QWidget* hidden :
         {static_cast<QWidget*>(w.TrackBar1), static_cast<QWidget*>(w.Label7),
          static_cast<QWidget*>(w.Label8), static_cast<QWidget*>(w.KmhRadioButton),
          static_cast<QWidget*>(w.MphRadioButton)}) {
      QVERIFY(hidden->isHidden());
    }
    QVERIFY(!w.SecRadioButton->isHidden());
    // Back to "Normal": the five controls return and km/h is selected.
    w.NormalSwoopRadioButton->setChecked(true);
    QVERIFY(w.KmhRadioButton->isChecked());
    QVERIFY(!w.TrackBar1->isHidden());
    QVERIFY(!w.MphRadioButton->isHidden());
  }

  void competitorListsNameTheRuns() {
    WindowFixture f;
    f.WriteWorkFile("a.txt", "Zed\r\n");
    f.WriteWorkFile("B.TXT", "Bob\n");
    f.WriteWorkFile("c.txt", "*** Heat 1 ***\r\nAnna\nBert\r\r\n*** Heat 2 ***\rCarl");
    f.WriteWorkFile(".e.txt", "Hidden\r\n");
    f.WriteWorkFile("notes.md", "Nobody\r\n");
    std::filesystem::create_directory(f.WorkingFolder() + "/d.txt");
    zelvora::TForm1& w = f.Start();

    QCOMPARE(w.ComboBox1->count(), 3);
    QCOMPARE(w.ComboBox1->itemText(0), QStringLiteral("c.txt"));
    QCOMPARE(w.ComboBox1->itemText(1), QStringLiteral("B.TXT"));
    QCOMPARE(w.ComboBox1->itemText(2), QStringLiteral("a.txt"));
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("c.txt"));
    QCOMPARE(Lines(*w.ListBox1),
             QStringList({"*** Heat 1 ***", "Anna", "Bert", "", "*** Heat 2 ***", "Carl"}));
    QCOMPARE(w.ListBox1->currentRow(), 1);  // the first competitor after the header

    // Each run takes the selected name; the selection then passes over empty and header lines
    // and stays on the last competitor.
    const char* names[] = {"Anna", "Bert", "Carl", "Carl"};
    const int selectedAfter[] = {2, 5, 5, 5};
    for (int i = 0; i < 4; ++i) {
      f.RunAndArm(1500);
      QCOMPARE(f.Runs().back()->GetName(), std::string(names[i]));
      QCOMPARE(w.ListBox1->currentRow(), selectedAfter[i]);
      QCOMPARE(w.StringGrid1->model()->index(0, 1).data().toString(),
               QString::fromLatin1(names[i]));
    }
    // A competitor picked by hand runs next.
    w.ListBox1->setCurrentRow(2);
    f.RunAndArm(1500);
    QCOMPARE(f.Runs().back()->GetName(), std::string("Bert"));
    QCOMPARE(w.ListBox1->currentRow(), 5);

    // Choosing the list already shown loads it afresh: the selection goes back to its first
    // competitor.
    f.WriteWorkFile("c.txt", "*** Heat 1 ***\r\nAnna\nBert\r\nDora\r\n");
    Choose(w.ComboBox1, 0);
    QCOMPARE(Lines(*w.ListBox1), QStringList({"*** Heat 1 ***", "Anna", "Bert", "Dora"}));
    QCOMPARE(w.ListBox1->currentRow(), 1);

    // Choosing another list loads it; selecting an entry from code loads nothing.
    w.ComboBox1->setCurrentIndex(1);
    QCOMPARE(Lines(*w.ListBox1).size(), 4);
    Choose(w.ComboBox1, 2);
    QCOMPARE(Lines(*w.ListBox1), QStringList({"Zed"}));
    QCOMPARE(w.ListBox1->currentRow(), 0);
    QVERIFY(f.errors.empty());

    // A list that is gone: the error is shown and the loaded list stays as it was.
    std::filesystem::remove(f.WorkingFolder() + "/B.TXT");
    Choose(w.ComboBox1, 1);
    QCOMPARE(f.errors.size(), std::size_t(1));
    QCOMPARE(f.errors[0], std::string("Cannot open file B.TXT."));
    QCOMPARE(Lines(*w.ListBox1), QStringList({"Zed"}));
    QCOMPARE(w.ListBox1->currentRow(), 0);
    QCOMPARE(f.State(), std::string("ARMED"));
  }

  // Lists added to the working folder while the program runs are offered at once, lists taken
  // away go; the list in use stays chosen, with its selection, and its names stay even when its
  // file goes.
  void listFilesAddedOrRemovedWhileRunningAreFollowed() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    QCOMPARE(w.ComboBox1->count(), 0);
    constexpr int kWaitMs = 30000;  // the folder is looked at once its changes settle

    // The first list in a folder that had none is read, as at start-up.
    f.WriteWorkFile("b.txt", "Bert\r\nBea\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(w.ComboBox1->count(), 1, kWaitMs);
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("b.txt"));
    QCOMPARE(Lines(*w.ListBox1), QStringList({"Bert", "Bea"}));
    f.RunAndArm(1500);
    QCOMPARE(f.Runs().back()->GetName(), std::string("Bert"));
    QCOMPARE(w.ListBox1->currentRow(), 1);

    f.WriteWorkFile("c.txt", "Carl\r\n");
    f.WriteWorkFile("a.txt", "Anna\r\n");
    f.WriteWorkFile("notes.md", "Nobody\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(w.ComboBox1->count(), 3, kWaitMs);
    QCOMPARE(w.ComboBox1->itemText(0), QStringLiteral("c.txt"));
    QCOMPARE(w.ComboBox1->itemText(2), QStringLiteral("a.txt"));
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("b.txt"));
    QCOMPARE(Lines(*w.ListBox1), QStringList({"Bert", "Bea"}));
    QCOMPARE(w.ListBox1->currentRow(), 1);  // not read again: the next competitor stays

    std::filesystem::remove(f.WorkingFolder() + "/c.txt");
    QTRY_COMPARE_WITH_TIMEOUT(w.ComboBox1->count(), 2, kWaitMs);
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("b.txt"));

    // The list in use goes: its names stay for the runs to come.
    std::filesystem::remove(f.WorkingFolder() + "/b.txt");
    QTRY_COMPARE_WITH_TIMEOUT(w.ComboBox1->count(), 1, kWaitMs);
    QCOMPARE(w.ComboBox1->itemText(0), QStringLiteral("a.txt"));
    QCOMPARE(w.ComboBox1->currentIndex(), -1);
    f.RunAndArm(1500);
    QCOMPARE(f.Runs().back()->GetName(), std::string("Bea"));
    Choose(w.ComboBox1, 0);
    QCOMPARE(Lines(*w.ListBox1), QStringList({"Anna"}));
    QVERIFY(f.errors.empty());
  }

  // With three lists the next start takes the list that was in use, not the one listed last;
  // a remembered list that is gone gives the start-up's own choice.
  void theListInUseIsTakenAgainAtTheNextStart() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");  // three closes within a second
    f.WriteWorkFile("a.txt", "Anna\r\n");
    f.WriteWorkFile("b.txt", "Bert\r\n");
    f.WriteWorkFile("c.txt", "Carl\r\n");
    {
      zelvora::TForm1& w = f.Start();
      QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("c.txt"));
      Choose(w.ComboBox1, 1);
      QCOMPARE(Lines(*w.ListBox1), QStringList({"Bert"}));
      f.Close();
    }
    QVERIFY(WindowFixture::ReadBytes(f.SettingsPath())
                .find("[Tools]\nUseNames=1\nNextName=1\n"
                      "List=b.txt\n") != std::string::npos);
    {
      zelvora::TForm1& w = f.Start();
      QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("b.txt"));
      QCOMPARE(Lines(*w.ListBox1), QStringList({"Bert"}));
      f.Run(1500);
      QCOMPARE(f.Runs().back()->GetName(), std::string("Bert"));
      f.Close();
    }
    std::filesystem::remove(f.WorkingFolder() + "/b.txt");
    zelvora::TForm1& w = f.Start();
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("c.txt"));
    QCOMPARE(Lines(*w.ListBox1), QStringList({"Carl"}));
    QVERIFY(f.errors.empty());
  }

  void anEmptyListLeavesTheProgramRunning() {
    WindowFixture f;
    f.WriteWorkFile("empty.txt", "");
    zelvora::TForm1& w = f.Start();
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("empty.txt"));
    QCOMPARE(w.ListBox1->count(), 0);
    f.Run(1500);
    QCOMPARE(f.Runs().size(), std::size_t(1));
    QCOMPARE(f.Runs().front()->GetName(), std::string());
    QVERIFY(f.errors.empty());
  }
};

QTEST_MAIN(WindowFilesTest)
#include "window_files_test.moc"
