// The real program without its gate port: two error boxes, no window, exit code 0.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Case {
  const char* port;
  int err;
};

TEST(GateAppTest, WithoutItsPortTheProgramShowsTwoBoxesAndEndsWithZero) {
  for (const Case& c : {Case{"/dev/zelvora-no-such-port", 2}, Case{"/dev/null", 25}}) {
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
    // ")" sorts before ".", so the box adds no full stop.
    const QString code = QString(" (win error code: %1)").arg(c.err);
    EXPECT_EQ(boxes, QStringList({"Unable to open com port" + code,
                                  "EscapeCommFunction function failed" + code}))
        << out.toStdString();
    EXPECT_TRUE(windows.isEmpty()) << windows.join(", ").toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
