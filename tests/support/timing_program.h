// The real timing program as a test runs it: headless, its message boxes answered by the
// preloaded answerer and written to stderr ("box: TITLE: TEXT"), its gate port the emulator's
// when asked; runs driven through the emulated gates, and read back from the desktop feed when
// the test runs on a session bus of its own.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace zelvora::test {

class TimingProgram {
 public:
  static constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy
  // The emulated port's device name.
  static constexpr const char* kEmulatedPort = "/dev/ttyEMU0";

  // The environment of a program with a home of its own: HOME, its settings (XDG_CONFIG_HOME)
  // and its journals (XDG_STATE_HOME) in `home` unless given, offscreen, in the C locale and
  // without a session bus (the feed is not under test).
  static QProcessEnvironment OwnHome(const QString& home, const QString& config = {},
                                     const QString& state = {});

  // `folder`: its working folder, where the emulator's sockets go too; `env`: its environment.
  TimingProgram(QString folder, QProcessEnvironment env);
  ~TimingProgram();
  TimingProgram(const TimingProgram&) = delete;
  TimingProgram& operator=(const TimingProgram&) = delete;

  // Starts the program on the emulated port.
  bool Start(QProcess::ProcessChannelMode mode = QProcess::ForwardedChannels);
  // Starts the program with `args`, on the emulator's kEmulatedPort when `emulated` (the
  // environment may add ZELVORA_EMU_UNPLUGGED); its stderr is read by WaitShown() and End().
  bool Start(const QStringList& args, bool emulated = false);

  // Waits until the main window is shown: the start-up, its recovery included, is over. False
  // when the program ended first or the deadline passed.
  bool WaitShown();
  // Waits for the program to end, after sending `sig` unless 0; true when it ended by itself
  // with 0.
  bool End(int sig = 0);
  // SIGTERM closes the program as its window does; killed when it does not end in time.
  void Stop();
  // SIGKILL: nothing of the program's own runs. True once it has ended.
  bool Kill();

  bool Running() const;
  QProcess& Process() { return *process_; }
  // The emulator's control socket of the latest start.
  const QString& Socket() const { return socket_; }
  // The exit code of a program that ended by itself (-1: it crashed).
  int ExitCode() const;
  // Its stderr read so far.
  const QString& Output() const { return output_; }
  // The message and error boxes shown so far, one a line: "box: TITLE: TEXT", a line break in
  // the text written as "\n".
  QStringList Boxes() const;

  // One run of about a second and a half through the emulated gates; returns the text the
  // program published for it on the desktop feed (empty, with a warning, when none came).
  QByteArray RunThroughTheGates();

 private:
  bool Launch(const QStringList& args, bool emulated, QProcess::ProcessChannelMode mode);
  void ReadOutput();

  QString folder_;
  QProcessEnvironment env_;
  QString socket_;
  std::unique_ptr<QProcess> process_;
  int starts_ = 0;
  QString output_;
  QByteArray last_;
};

}  // namespace zelvora::test
