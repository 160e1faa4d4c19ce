// The journal against SIGKILL: the real window runs a scripted session in a child process
// (journal_session), is killed after some acknowledged commands or a fraction of a millisecond
// into one, and the next start must recover every acknowledged run with its penalties and
// remarks, in order, none twice, and nothing more than the command that was in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kSeparator = "|";
constexpr const char* kRecovered = "A session that did not end cleanly was recovered: ";

// One child running journal_session, talked to through its stdin and stdout.
class SessionProcess {
 public:
  SessionProcess(const std::string& state, const std::string& work, const std::string& config) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(ZELVORA_JOURNAL_SESSION, ZELVORA_JOURNAL_SESSION, state.c_str(), work.c_str(),
              config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~SessionProcess() {
    if (pid_ > 0) Kill();
    ::close(to_);
    ::close(from_);
  }
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  // The message and error boxes of the start-up, once it has finished.
  std::vector<std::string> WaitReady() {
    std::vector<std::string> boxes;
    for (;;) {
      const std::optional<std::string> line = ReadLine();
      if (!line) throw std::runtime_error("session ended before it was ready");
      if (*line == "ready") return boxes;
      if (line->rfind("box ", 0) == 0) boxes.push_back(line->substr(4));
    }
  }
  void Send(const std::string& command) {
    const std::string bytes = command + "\n";
    if (::write(to_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot send " + command);
    }
  }
  // Sends a command and waits for its acknowledgement.
  void Do(const std::string& command) {
    Send(command);
    const std::optional<std::string> line = ReadLine();
    if (!line || (line->rfind("ok ", 0) != 0 && *line != "closed")) {
      throw std::runtime_error("no acknowledgement of " + command + ": " + line.value_or("<end>"));
    }
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }
  // The exit status after the program ended by itself.
  int Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  std::optional<std::string> ReadLine() {
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0) throw std::runtime_error("session does not answer");
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

// What the operator did, as the history must show it.
struct Run {
  bool missed = false;
  std::int32_t timeMs = 0;
  int penalties = 0;
  std::string remark;
};
using Day = std::vector<Run>;

void Apply(Day& day, const std::string& command) {
  if (command.rfind("run ", 0) == 0) {
    day.push_back({false, std::stoi(command.substr(4)), 0, ""});
  } else if (command == "missed") {
    day.push_back({true, 0, 0, "\"MISSED\" "});
  } else if (command == "penalty") {
    if (!day.empty()) ++day.back().penalties;
  } else if (command.rfind("remark ", 0) == 0) {
    if (!day.empty()) day.back().remark = command.substr(7);
  }
}

// The history lines of a day without their time stamps (the first field): the stamp is the
// moment of the run, which the test does not know to the second.
std::vector<std::string> Lines(const Day& day) {
  std::vector<std::string> lines;
  for (const Run& r : day) {
    TMeasurement m(static_cast<std::int32_t>(lines.size()), r.timeMs, 0);
    m.SetDistance(30);
    if (r.missed) m.SetMissed();
    m.AddPenalty(r.penalties * 5000);
    m.SetRemark(r.remark);
    const std::string line = FormatDetailStr(m, kSeparator, LocaleSeparators{});
    lines.push_back(line.substr(line.find(kSeparator)));
  }
  return lines;
}

std::vector<std::string> HistoryLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << path << " does not end with CR LF";
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    lines.push_back(line.substr(std::min(line.size(), line.find(kSeparator))));
    pos = end + 2;
  }
  return lines;
}

// The history file named by a recovery message, and the run count it gives.
std::string RecoveredFile(const std::string& box, std::size_t& runs) {
  const std::string written = " runs written to ";
  const std::size_t at = box.find(written);
  if (box.rfind(kRecovered, 0) != 0 || at == std::string::npos) return {};
  runs = std::stoul(box.substr(std::strlen(kRecovered)));
  return box.substr(at + written.size());
}

std::vector<std::string> Journals(const std::string& state) {
  std::vector<std::string> names;
  if (!fs::exists(state)) return names;
  for (const auto& e : fs::directory_iterator(state)) names.push_back(e.path().filename());
  return names;
}

// A working folder, a settings folder and the shared state folder of the journals.
class JournalKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& f : {Config(), Work("a"), Work("b"), Work("c")}) {
      fs::create_directories(f);
    }
    std::ofstream(Config() + "/zelvora.ini")
        << "[Settings]\nAutoArm=0\nAutoSave=1\nPenalty=5\nLogSeparator=" << kSeparator
        << "\n[Measurement]\nDistance=30\n";
  }
  std::string State() const { return root_ / "state"; }
  std::string Config() const { return root_ / "config"; }
  std::string Work(const std::string& name) const { return root_ / ("work " + name); }

  std::unique_ptr<SessionProcess> Start(const std::string& work, std::vector<std::string>& boxes) {
    auto p = std::make_unique<SessionProcess>(State(), work, Config());
    boxes = p->WaitReady();
    return p;
  }

  // The boxes of a start must tell of exactly one recovered session, in `work`, that holds one
  // of the `allowed` days; a day without runs goes silently, with no box.
  // Returns which one.
  std::size_t ExpectRecovered(const std::vector<std::string>& boxes, const std::string& work,
                              const std::vector<Day>& allowed) {
    if (boxes.empty()) {
      for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (allowed[i].empty()) return i;
      }
    }
    EXPECT_EQ(boxes.size(), 1u) << (boxes.empty() ? "" : boxes[0]);
    if (boxes.size() != 1) return 0;
    std::size_t runs = 0;
    const std::string file = RecoveredFile(boxes[0], runs);
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(work)) << boxes[0];
    const std::vector<std::string> got = HistoryLines(file);
    EXPECT_EQ(runs, got.size());
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (got == Lines(allowed[i])) return i;
    }
    ADD_FAILURE() << file << " holds none of the allowed days; its lines:\n"
                  << ::testing::PrintToString(got) << "\nacknowledged:\n"
                  << ::testing::PrintToString(Lines(allowed[0]));
    return 0;
  }

  TempFolder root_;
};

// Runs, a missed run, penalties and remarks (with blanks and the history's separator), each
// change landing on the newest run as the operator makes it.
const std::vector<std::string> kScript = {
    "run 1001",
    "penalty",
    "remark first remark",
    "run 1002",
    "remark  two  blanks ",
    "penalty",
    "penalty",
    "missed",
    "remark a | b",
    "run 1004",
    "remark x",
    "remark y",
    "penalty",
    "run 1005",
};

TEST_F(JournalKill, EveryAcknowledgedChangeSurvivesAKill) {
  std::vector<std::string> boxes;
  auto session = Start(Work("a"), boxes);
  EXPECT_TRUE(boxes.empty()) << boxes[0];

  std::mt19937 random(7);
  int kills = 0, inFlightKept = 0, inFlightLost = 0;
  // Each round: k commands acknowledged, maybe one more sent and killed after a random delay
  // below half a millisecond; the next round's start recovers it.
  auto round = [&](std::size_t acknowledged, std::optional<int> delayUs) {
    Day acked;
    for (std::size_t i = 0; i < acknowledged; ++i) {
      session->Do(kScript[i]);
      Apply(acked, kScript[i]);
    }
    std::vector<Day> allowed{acked};
    if (delayUs) {
      session->Send(kScript[acknowledged]);
      if (*delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(*delayUs));
      Apply(allowed.emplace_back(acked), kScript[acknowledged]);
    }
    session->Kill();
    ++kills;
    session = Start(Work("a"), boxes);
    const std::size_t which = ExpectRecovered(boxes, Work("a"), allowed);
    if (delayUs) ++(which == 1 ? inFlightKept : inFlightLost);
    // The killed session's journal is gone; only the new session's own is left.
    EXPECT_EQ(Journals(State()).size(), 1u);
  };

  for (std::size_t k = 0; k <= kScript.size(); ++k) {
    SCOPED_TRACE("killed after " + std::to_string(k) + " acknowledgements");
    round(k, std::nullopt);
  }
  for (int i = 0; i < 30; ++i) {
    const std::size_t k = random() % kScript.size();
    // A quarter without any delay: killed before or while the command is read.
    const int delay = random() % 4 == 0 ? 0 : static_cast<int>(random() % 500);
    SCOPED_TRACE("killed " + std::to_string(delay) + " us into command " + std::to_string(k));
    round(k, delay);
  }
  session->Do("close");
  EXPECT_EQ(session->Reap(), 0);
  // The in-flight command was sometimes kept and sometimes lost; both must be whole.
  std::cout << "[ info ] " << kills << " kills; in-flight command kept " << inFlightKept
            << " times, lost " << inFlightLost << " times\n";
}

TEST_F(JournalKill, CleanCloseLeavesNoJournalAndTheNextStartRecoversNothing) {
  std::vector<std::string> boxes;
  auto session = Start(Work("a"), boxes);
  Day day;
  for (const std::string& c : kScript) {
    session->Do(c);
    Apply(day, c);
  }
  EXPECT_EQ(Journals(State()).size(), 1u);
  session->Do("close");
  EXPECT_EQ(session->Reap(), 0);
  EXPECT_TRUE(Journals(State()).empty());
  // The close's own history file, and nothing recovered.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Work("a"))) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename().string().rfind("recovered_", 0), std::string::npos);
  EXPECT_EQ(HistoryLines(files[0]), Lines(day));

  // Elsewhere: a close within the same second in the same folder finds the name taken.
  session = Start(Work("b"), boxes);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  session->Do("close");
  EXPECT_EQ(session->Reap(), 0);
  EXPECT_TRUE(Journals(State()).empty());
}

// Kills at random moments of the close, most of which goes to syncing files and folders: the
// next start finds the runs in exactly one file of the working folder, never in two.
TEST_F(JournalKill, AKillDuringTheCloseNeverLeavesTwoCopies) {
  std::mt19937 random(11);
  int saved = 0, recovered = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& folder : {Work("a"), Work("b")}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    std::vector<std::string> boxes;
    auto session = Start(Work("a"), boxes);
    Day day;
    for (const char* c : {"run 1001", "penalty", "run 1002", "remark r"}) {
      session->Do(c);
      Apply(day, c);
    }
    session->Send("close");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15'000));
    session->Kill();

    // The next start, in another folder so that its own close adds nothing to this one.
    session = Start(Work("b"), boxes);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(Work("a"))) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(HistoryLines(files[0]), Lines(day));
    const bool wasRecovered = fs::path(files[0]).filename().string().rfind("recovered_", 0) == 0;
    EXPECT_EQ(boxes.size(), wasRecovered ? 1u : 0u) << ::testing::PrintToString(boxes);
    ++(wasRecovered ? recovered : saved);
    session->Do("close");
    EXPECT_EQ(session->Reap(), 0);
    EXPECT_TRUE(Journals(State()).empty());
  }
  std::cout << "[ info ] close killed: history already saved " << saved << " times, recovered "
            << recovered << " times\n";
}

TEST_F(JournalKill, TwoSessionsAtOnceKeepSeparateJournals) {
  std::vector<std::string> boxes;
  auto a = Start(Work("a"), boxes);
  auto b = Start(Work("b"), boxes);
  EXPECT_TRUE(boxes.empty());  // a's journal is alive: b must leave it alone
  Day dayA, dayB;
  for (std::size_t i = 0; i < kScript.size(); ++i) {
    a->Do(kScript[i]);
    Apply(dayA, kScript[i]);
    if (i % 2 == 0) {
      b->Do(kScript[i / 2]);
      Apply(dayB, kScript[i / 2]);
    }
  }
  EXPECT_EQ(Journals(State()).size(), 2u);
  a->Kill();
  b->Kill();

  auto c = Start(Work("c"), boxes);
  ASSERT_EQ(boxes.size(), 2u);
  std::sort(boxes.begin(), boxes.end(), [](const std::string& x, const std::string& y) {
    return x.find("/work a/") != std::string::npos && y.find("/work a/") == std::string::npos;
  });
  ExpectRecovered({boxes[0]}, Work("a"), {dayA});
  ExpectRecovered({boxes[1]}, Work("b"), {dayB});
  EXPECT_TRUE(fs::is_empty(Work("c")));
  c->Do("close");
}

}  // namespace
}  // namespace zelvora
