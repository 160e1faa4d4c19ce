// An event file is outside input: each file that cannot be kept safely is refused with a message
// naming it, and is left exactly as it was (its bytes, its time, nothing made beside it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "event_file.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

// The holder this process gives to every Create and Open here; the lock test expects a refusal to
// quote another holder's program, process and host in the same form.
const EventHolder kMe{"zelvora", 4242, "timing-pc"};

// A real event of several pages, closed.
void MakeEvent(const std::string& path, int runs = 200) {
  // The returned pointer owns the event and closes it when it goes out of scope at the end of this
  // function. Two hundred runs with 40-character remarks make the file long enough that the
  // truncation and damage cases below fall past the header.
  auto event = EventFile::Create(path, "Real", kMe);
  const std::int64_t anna = event->AddCompetitor({"1", "Anna Berg", "Women", ""});
  for (int i = 1; i <= runs; ++i) {
    EventRun run;
    run.sessionKey = "s";
    run.number = i;
    run.competitorId = anna;
    run.timeMs = 1000 + i;
    run.name = "Anna Berg";
    run.remark = std::string(40, 'r');
    event->AddRun(run);
  }
}

// Overwrites bytes in place without changing the file's length. A fatal ASSERT here only returns
// from Patch, not from the calling test, so a failed open or short write is reported and the
// caller carries on.
void Patch(const std::string& path, off_t offset, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated; each char keeps
// only the low 8 bits of a 32-bit draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// What a refusal must leave alone: the entry itself, its bytes and times, and the folder's names.
struct Snapshot {
  std::vector<std::string> names;
  std::string bytes;
  struct stat st {};
  bool exists = false;

  // lstat records a symbolic link as the link itself, not its target. Bytes are read only for a
  // regular file, so a FIFO is never opened (opening it for reading would block with no writer)
  // and a folder is not read. A missing entry leaves exists false, bytes empty and st zeroed.
  static Snapshot Take(const TempFolder& folder, const std::string& name) {
    Snapshot s;
    s.names = folder.Names();
    s.exists = lstat((folder / name).c_str(), &s.st) == 0;
    if (s.exists && S_ISREG(s.st.st_mode)) s.bytes = folder.Read(name);
    return s;
  }
  // Mode and modification time are compared to the nanosecond, so even a rewrite of identical
  // bytes is caught. Comparing the folder's names catches any journal, lock or temporary file left
  // beside the event.
  void ExpectSame(const Snapshot& after) const {
    EXPECT_EQ(after.names, names);
    EXPECT_EQ(after.exists, exists);
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print both whole binary
    // contents.
    EXPECT_TRUE(after.bytes == bytes) << "the file's bytes changed";
    EXPECT_EQ(after.st.st_mode, st.st_mode);
    EXPECT_EQ(after.st.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(after.st.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  }
};

// One case of the refusal test: its name, a builder that puts the bad entry at day.zevent, and a
// piece the error message must contain.
struct BadFile {
  const char* name;
  // Both the folder and the full path are passed, so a builder can write through the folder or use
  // the path-based helpers.
  std::function<void(const TempFolder&, const std::string& path)> make;
  const char* says;  // a piece of the message
};

// gtest finds this overload by argument-dependent lookup and prints only the case name instead of
// the raw bytes of the struct and its std::function.
void PrintTo(const BadFile& bad, std::ostream* out) {
  *out << bad.name;
}

class EventFileRefusesTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(EventFileRefusesTest, OpenSaysWhyAndWritesNothing) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  // The bad entry is built before the snapshot, so the snapshot holds the bad state that must
  // survive.
  GetParam().make(folder, path);
  const Snapshot before = Snapshot::Take(folder, "day.zevent");
  try {
    // Only EventError is caught; any other exception escapes and fails the test. The returned
    // pointer is dropped at once, so a file that did open is closed again before FAIL().
    EventFile::Open(path, kMe);
    FAIL() << "opened";
  } catch (const EventError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << "names the file: " << message;
  }
  // FAIL() returns from the test, so this comparison runs only after a refusal.
  before.ExpectSame(Snapshot::Take(folder, "day.zevent"));
}

// Each entry's name becomes the instance's test name through the generator at
// INSTANTIATE_TEST_SUITE_P.
const BadFile kBadFiles[] = {
    {"RandomBytes",
     [](const TempFolder& f, const std::string&) { f.Write("day.zevent", RandomBytes(8192, 1)); },
     "not a Zelvora event file"},
    {"Text", [](const TempFolder& f, const std::string&) { f.Write("day.zevent", "12 Anna\n"); },
     "not a Zelvora event file"},
    {"Empty", [](const TempFolder& f, const std::string&) { f.Write("day.zevent", ""); },
     "not a Zelvora event file"},
    {"TruncatedInHeader",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p);
       // 60 bytes is less than SQLite's 100-byte header, so the cut lies inside the header itself.
       std::filesystem::resize_file(p, 60);
     },
     "not a Zelvora event file"},
    {"TruncatedAtPage",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p);
       // Leaves exactly 8192 bytes, two whole 4096-byte blocks, so the cut falls on a block
       // boundary rather than in the middle of one.
       std::filesystem::resize_file(p, 2 * 4096);
     },
     "cut off"},
    {"TruncatedInPage",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p);
       // Dropping the last 100 bytes leaves the end of the file partial.
       std::filesystem::resize_file(p, std::filesystem::file_size(p) - 100);
     },
     "cut off"},
    {"DamagedPage",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p);
       // Overwrites 4096 bytes starting at offset 12288 with seeded noise; the length stays the
       // same, so this must read as damage, not as a cut.
       Patch(p, 3 * 4096, RandomBytes(4096, 2));
     },
     "damaged"},
    {"Foreign",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p, 1);
       // Offset 68 is the 4-byte application id field of SQLite's header.
       Patch(p, 68, std::string("\0\0\0\0", 4));
     },
     "belongs to another program"},
    {"Newer",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p, 1);
       // Offset 60 is SQLite's user_version, stored big-endian, so this sets format 3: the field
       // that FormatOf in the main test reads.
       Patch(p, 60, std::string("\0\0\0\3", 4));
     },
     "newer version of Zelvora (format 3); this version reads format 2"},
    {"ReadOnly",
     [](const TempFolder&, const std::string& p) {
       MakeEvent(p, 1);
       // Mode 0444 takes write permission from everyone; the case expects a "read-only" message.
       chmod(p.c_str(), 0444);
     },
     "read-only"},
    {"Symlink",
     [](const TempFolder& f, const std::string& p) {
       // The real event is made under another name, and day.zevent is only a link to it.
       MakeEvent(f / "real.zevent", 1);
       ASSERT_EQ(symlink((f / "real.zevent").c_str(), p.c_str()), 0);
     },
     "symbolic link"},
    {"LogIsLink",
     [](const TempFolder& f, const std::string& p) {
       MakeEvent(p, 1);
       f.Write("elsewhere", "someone's file");
       // day.zevent itself is a good event; only its "-wal" companion is a link, pointing at an
       // unrelated file that must not be written through.
       ASSERT_EQ(symlink((f / "elsewhere").c_str(), (p + "-wal").c_str()), 0);
     },
     "-wal beside the event file is a symbolic link"},
    {"Folder", [](const TempFolder&, const std::string& p) { mkdir(p.c_str(), 0755); }, "folder"},
    {"Fifo", [](const TempFolder&, const std::string& p) { mkfifo(p.c_str(), 0644); }, "FIFO"},
    {"Missing", [](const TempFolder&, const std::string&) {}, "does not exist"},
};

// The fourth argument names each instance after BadFile::name, for example .../Symlink.
INSTANTIATE_TEST_SUITE_P(EventFile, EventFileRefusesTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The real file behind a refused link is left alone too.
TEST(EventFileBadInputTest, LinkTargetIsUntouched) {
  TempFolder folder;
  MakeEvent(folder / "real.zevent", 1);
  ASSERT_EQ(symlink((folder / "real.zevent").c_str(), (folder / "day.zevent").c_str()), 0);
  // The snapshot is of the link's target, not the link, and is taken after the link exists so the
  // folder's names include both.
  const Snapshot before = Snapshot::Take(folder, "real.zevent");
  EXPECT_THROW(EventFile::Open(folder / "day.zevent", kMe), EventError);
  EXPECT_THROW(EventFile::Create(folder / "day.zevent", "x", kMe), EventError);
  before.ExpectSame(Snapshot::Take(folder, "real.zevent"));
}

// Create makes a new file only: it never writes over anything nor through a link.
TEST(EventFileBadInputTest, CreateRefusesAnythingThere) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&, const std::string&)> make;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a file", [](const TempFolder& f, const std::string&) { f.Write("day.zevent", "mine"); },
       "already exists"},
      {"an event", [](const TempFolder&, const std::string& p) { MakeEvent(p, 1); },
       "already exists"},
      {"a dangling link",
       [](const TempFolder& f, const std::string& p) {
         ASSERT_EQ(symlink((f / "elsewhere.zevent").c_str(), p.c_str()), 0);
       },
       "already exists"},
      {"a folder", [](const TempFolder&, const std::string& p) { mkdir(p.c_str(), 0755); },
       "already exists"},
      {"a left-over WAL",
       [](const TempFolder& f, const std::string&) { f.Write("day.zevent-wal", "old"); },
       "left over"},
  };
  // Each case gets a fresh folder, so one case's leftovers cannot cause another's refusal.
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder / "day.zevent";
    c.make(folder, path);
    const Snapshot before = Snapshot::Take(folder, "day.zevent");
    try {
      EventFile::Create(path, "New", kMe);
      // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
      ADD_FAILURE() << c.what << ": created";
    } catch (const EventError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.what << ": " << e.what();
    }
    before.ExpectSame(Snapshot::Take(folder, "day.zevent"));
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.zevent")) << c.what;
  }
  TempFolder folder;
  // The parent folder does not exist; the check below shows Create does not make it, or anything
  // else.
  EXPECT_THROW(EventFile::Create(folder / "no-such-folder/day.zevent", "New", kMe), EventError);
  EXPECT_TRUE(folder.Names().empty());
}

// Texts longer than an event keeps are refused whole, never cut; at the limit they are kept.
TEST(EventFileBadInputTest, OversizeTextsAreRefusedNotCut) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  // One character over the title limit; the empty folder below shows that not even a lock file is
  // left after the refusal.
  EXPECT_THROW(EventFile::Create(path, std::string(EventLimits::kTitle + 1, 't'), kMe), EventError);
  EXPECT_TRUE(folder.Names().empty()) << "a refused title leaves no file";

  auto event = EventFile::Create(path, std::string(EventLimits::kTitle, 't'), kMe);
  const std::int64_t round = event->AddRound("R");
  EventRun run;
  run.sessionKey = "s";
  run.number = 1;
  const std::int64_t runId = event->AddRun(run);
  // A text exactly one character past the limit.
  const auto over = [](std::size_t limit) { return std::string(limit + 1, 'x'); };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> write;
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"bib",
       [&](const std::string& t) {
         event->AddCompetitor({t, "n", "", ""});
       },
       EventLimits::kBib},
      {"name",
       [&](const std::string& t) {
         event->AddCompetitor({"1", t, "", ""});
       },
       EventLimits::kName},
      {"class",
       [&](const std::string& t) {
         // The class case goes through the batch AddCompetitors, so the bulk path is checked too.
         event->AddCompetitors({{"1", "n", t, ""}});
       },
       EventLimits::kGroup},
      {"club",
       [&](const std::string& t) {
         event->AddCompetitor({"1", "n", "", t});
       },
       EventLimits::kClub},
      {"round", [&](const std::string& t) { event->AddRound(t); }, EventLimits::kRoundName},
      {"session key",
       [&](const std::string& t) {
         EventRun r;
         r.sessionKey = t;
         r.number = 9;
         event->AddRun(r);
       },
       EventLimits::kSessionKey},
      {"run name",
       [&](const std::string& t) {
         EventRun r;
         r.sessionKey = "s";
         // The number depends on the text's length, so each of the three calls names a new
         // (session, number): 100+limit+1, 103 and 100+limit. None of them is run 1 of session
         // "s". A repeated pair is the idempotent case tested in the main test file.
         r.number = 100 + static_cast<int>(t.size());
         r.name = t;
         event->AddRun(r);
       },
       EventLimits::kName},
      {"remark", [&](const std::string& t) { event->SetRemark(runId, t); }, EventLimits::kRemark},
      {"reason",
       [&](const std::string& t) {
         event->AddCorrection({0, CorrectionKind::Void, runId, 0, 0, 0, t, ""});
       },
       EventLimits::kReason},
  };
  for (const auto& c : cases) {
    try {
      c.write(over(c.limit));
      ADD_FAILURE() << c.what << ": an oversize text was kept";
    } catch (const EventError& e) {
      EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
    }
    // A zero byte is refused even in a three-character text, well under any limit.
    EXPECT_THROW(c.write(std::string("a\0b", 3)), EventError) << c.what << " with a zero byte";
    // Each at-limit write adds a row, so the checks after reopening see what was kept.
    EXPECT_NO_THROW(c.write(std::string(c.limit, 'y'))) << c.what << " at the limit";
  }
  // The event is closed before it is opened again; a second Open while it is still held in this
  // process is refused, as the lock test shows.
  event.reset();
  event = EventFile::Open(path, kMe);
  EXPECT_EQ(event->Title(), std::string(EventLimits::kTitle, 't'));
  for (const auto& c : event->Competitors()) {
    EXPECT_LE(c.row.name.size(), EventLimits::kName);
    // 'x' appears only in the over-limit texts, so finding none shows that no oversize text was
    // stored cut down.
    EXPECT_EQ(c.row.name.find('x'), std::string::npos) << "nothing oversize was kept, cut";
  }
  EXPECT_EQ(event->Runs().front().remark, std::string(EventLimits::kRemark, 'y'));
  EXPECT_EQ(event->Rounds().size(), 2u);
  (void)round;
}

// A child process that does `work` and then waits until the parent closes the pipe; the parent
// goes on once the child says it is ready.
class Child {
 public:
  // Two pipes: after work the child writes one byte on "ready"; "hold" is never written, so the
  // child's read returns only when the parent's write end closes or the child is killed. If work
  // ends the child early, for example with _exit(1), no byte comes, the parent's read sees end of
  // file, and Ready() is false.
  explicit Child(const std::function<void()>& work) {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    // Child side: it closes the pipe ends it does not use and never returns into gtest; _exit
    // leaves without running destructors or exit handlers.
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      work();
      const char ok = 'k';
      [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
      char c;
      [[maybe_unused]] ssize_t r = read(hold[0], &c, 1);  // until the parent lets go
      _exit(0);
    }
    // The parent must close its copy of the ready write end, or a child that dies without writing
    // would never produce end of file and the read would block forever.
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  // A test that ends early, for example on a failed ASSERT, still kills and reaps the child. Once
  // Kill has set pid_ to -1, the destructor does nothing.
  ~Child() {
    if (pid_ > 0) Kill();
  }
  bool Ready() const { return ready_; }
  pid_t Pid() const { return pid_; }
  // SIGKILL gives the child no chance to clean up, which is the point of the tests; waitpid reaps
  // it, so its locks are released before this returns.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(hold_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool ready_ = false;
};

// Another program has the event open: a second opener is refused with its name, process and
// host, and the file is left alone; once that program is killed, its lock is taken over.
TEST(EventFileBadInputTest, SecondProgramIsToldWhoHasTheEvent) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  MakeEvent(path, 3);
  std::unique_ptr<EventFile> held;
  // The child opens the event under its own process id and host "desk-2". `held` is set only in
  // the child's copy of memory; the parent's stays null.
  Child other([&] {
    held = EventFile::Open(path, {"zelvora", static_cast<long>(getpid()), "desk-2"});
  });
  ASSERT_TRUE(other.Ready());
  const std::string bytes = folder.Read("day.zevent");
  try {
    EventFile::Open(path, kMe);
    FAIL() << "opened twice";
  } catch (const EventError& e) {
    // The child passed getpid() from inside the child, which is the same number the parent got
    // from fork.
    const std::string want =
        "is open in zelvora (process " + std::to_string(other.Pid()) + " on desk-2)";
    EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
  }
  EXPECT_THROW(EventFile::Create(path, "x", kMe), EventError);
  EXPECT_EQ(folder.Read("day.zevent"), bytes);

  other.Kill();  // the lock file stays behind, unlocked
  ASSERT_TRUE(std::filesystem::exists(path + ".lock"));
  // The dead holder's lock file is still there, but it is no longer locked, so this Open takes it
  // over.
  auto event = EventFile::Open(path, kMe);
  EXPECT_EQ(event->Runs().size(), 3u);
  // Within one program too, a second opener is refused.
  EXPECT_THROW(EventFile::Open(path, kMe), EventError);
}

// A program that is not ours holds SQLite's lock on the file (as a database tool in the middle
// of a change would): refused as locked, nothing written.
TEST(EventFileBadInputTest, FileLockedByAnotherProgramIsRefused) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  MakeEvent(path, 3);
  // The lock is taken in a separate process because POSIX record locks never conflict with other
  // locks of the same process. F_SETLK does not wait; if open or locking fails, the child exits
  // without the ready byte.
  Child tool([&] {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;  // l_len 0: the whole file, SQLite's lock bytes included
    if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) _exit(1);
  });
  ASSERT_TRUE(tool.Ready());
  const Snapshot before = Snapshot::Take(folder, "day.zevent");
  try {
    EventFile::Open(path, kMe);
    FAIL() << "opened a locked file";
  } catch (const EventError& e) {
    EXPECT_NE(std::string(e.what()).find("locked by another program"), std::string::npos)
        << e.what();
  }
  before.ExpectSame(Snapshot::Take(folder, "day.zevent"));
  // The tool's locks go away with its process, so the next Open succeeds with all three runs.
  tool.Kill();
  EXPECT_EQ(EventFile::Open(path, kMe)->Runs().size(), 3u);
}

}  // namespace
}  // namespace zelvora
