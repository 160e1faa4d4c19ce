// The real program without its gate port: two error boxes, no window, exit code 0, no journal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Case {
  const char* port;
  int err;
  const char* reason;
};

TEST(GateAppTest, WithoutItsPortTheProgramShowsTwoBoxesAndEndsWithZero) {
  for (const Case& c : {Case{"/dev/zelvora-no-such-port", 2, "no such device."},
                        Case{"/dev/null", 25, "not a serial port."}}) {
    SCOPED_TRACE(c.port);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", ZELVORA_BOX_ANSWERER);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_STATE_HOME", home.path());
    QProcess app;
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(home.path());
    app.start(ZELVORA_PROGRAM, {QString("--port=") + c.port});
    ASSERT_TRUE(app.waitForFinished(30000)) << "the program did not end";
    const QString out = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    QStringList boxes, windows;
    for (const QString& line : out.split('\n')) {
      // "box: TITLE: TEXT"; the title is the error box's business, not the port's.
      if (line.startsWith("box: ")) boxes << line.mid(line.indexOf(": ", 5) + 2);
      if (line.startsWith("window: ")) windows << line.mid(8);
    }
    // The fixed text, then a line with the device and the reason.
    const QString code = QString(" (win error code: %1)\\n%2: %3").arg(c.err).arg(c.port, c.reason);
    ASSERT_EQ(boxes.size(), 2) << out.toStdString();
    EXPECT_TRUE(boxes[0].startsWith("Unable to open com port" + code)) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[1].startsWith("EscapeCommFunction function failed" + code))
        << boxes[1].toStdString();
    EXPECT_TRUE(windows.isEmpty()) << windows.join(", ").toStdString();
    // A start that failed leaves no journal for the next start to find.
    EXPECT_TRUE(QDir(home.filePath("zelvora")).entryList(QDir::Files).isEmpty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
