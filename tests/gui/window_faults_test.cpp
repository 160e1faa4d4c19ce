// The window when its files fail it: a disk that fills up under the journal, a link planted at
// the history file's name, something other than a file at the settings path.
#include <errno.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <filesystem>

#include "datetime.h"
#include "disk_faults.h"
#include "history.h"
#include "journal.h"
#include "window_fixture.h"

using zelvora::testing::WindowFixture;

class WindowFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // The disk under the journal fills up: a box that does not wait tells it at once, once, and
  // the Diagnostics page says that the runs are not protected and why. The runs go on; once
  // the disk takes writes again the journal catches up on its own and the line goes, and a
  // crash then loses none of the runs, those of the full disk included.
  void aFullDiskIsToldAndTheJournalCatchesUp() {
    WindowFixture f;
    zelvora::Journal& journal = f.StartJournal();
    zelvora::TForm1& w = f.Start();
    w.CheckBox1->setChecked(false);
    f.RunAndArm(1500);
    QVERIFY(f.errors.empty());
    QCOMPARE(w.JournalHealth->text(), QString());
    const int fd = zelvora::test::DescriptorOf(journal.Path());
    QVERIFY(fd >= 0);

    zelvora::test::FailWrites(fd, ENOSPC);
    f.RunAndArm(1600);
    QCOMPARE(f.errors.size(), std::size_t(1));
    const std::string why =
        "Cannot write to the journal " + journal.Path() + ": No space left on device";
    QCOMPARE(f.errors[0], why + "; runs are not protected.");
    QCOMPARE(w.JournalHealth->text().toStdString(), "Runs are not protected: " + why);
    f.RunAndArm(1700);
    w.Button4Click();                           // a penalty while the disk is full
    QCOMPARE(f.errors.size(), std::size_t(1));  // told once, not at every run

    zelvora::test::HealDisk();
    QTRY_VERIFY_WITH_TIMEOUT(w.JournalHealth->text().isEmpty(), 30'000);
    QCOMPARE(f.errors.size(), std::size_t(1));
    QCOMPARE(f.Runs().size(), std::size_t(3));
    const std::string expected =
        zelvora::HistoryText(zelvora::ArchiveAll(f.Runs(), ",", zelvora::LocaleSeparators{}));

    // A crash: the window goes without its close, the journal stays behind.
    f.form.reset();
    f.journal.reset();
    const auto found =
        zelvora::RecoverAbandonedJournals(f.JournalFolder(), ",", zelvora::LocaleSeparators{});
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].runs, std::size_t(3));
    QCOMPARE(WindowFixture::ReadBytes(found[0].historyFile), expected);
  }

  // Links planted at the history names of the next seconds, pointing at a private file outside
  // the working folder: the close follows none of them, says which file it could not create,
  // and keeps the journal, so the next start recovers the runs.
  void aLinkAtTheHistoryNameIsRefusedAndTheJournalKept() {
    WindowFixture f;
    const std::string secret = f.ConfigFolder() + "/private";
    { std::ofstream(secret) << "private\n"; }
    f.StartJournal();
    zelvora::TForm1& w = f.Start();
    w.CheckBox1->setChecked(false);
    f.RunAndArm(1500);
    const zelvora::TDateTime now = zelvora::NowDateTime();
    for (int s = 0; s < 120; ++s) {
      std::filesystem::create_symlink(
          secret, f.WorkingFolder() + "/" + zelvora::HistoryFileName(now + s / 86400.0));
    }
    const std::string journalPath = f.journal->Path();
    f.Close();
    QCOMPARE(f.errors.size(), std::size_t(1));
    QVERIFY2(f.errors[0].rfind("Cannot create file " + f.WorkingFolder() + "/", 0) == 0,
             f.errors[0].c_str());
    QCOMPARE(WindowFixture::ReadBytes(secret), std::string("private\n"));
    QVERIFY(std::filesystem::exists(journalPath));
  }

  // A folder, or a FIFO that nobody writes to, at the settings path: the program starts with
  // the defaults, and the close says that it could not write the settings.
  void somethingOtherThanAFileAtTheSettingsPath_data() {
    QTest::addColumn<bool>("fifo");
    QTest::newRow("folder") << false;
    QTest::newRow("FIFO") << true;
  }
  void somethingOtherThanAFileAtTheSettingsPath() {
    QFETCH(bool, fifo);
    WindowFixture f;
    if (fifo) {
      QCOMPARE(mkfifo(f.SettingsPath().c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(f.SettingsPath());
    }
    zelvora::TForm1& w = f.Start();
    QCOMPARE(w.TrackBar2->value(), 7);
    QCOMPARE(w.LogfileSeparatorText->text(), QStringLiteral(","));
    QVERIFY(f.errors.empty());
    f.Close();
    QCOMPARE(f.errors.size(), std::size_t(1));
    QCOMPARE(f.errors[0], "Unable to write to " + f.SettingsPath() + ".");
  }
};

QTEST_MAIN(WindowFaultsTest)
#include "window_faults_test.moc"
