// The queue of messages for the broker, without a broker: what it keeps in memory while the
// outbox cannot be written (a full tmpfs, a file in place of its folder) and files again in
// order once it can; the runs it queues again from the journal of a session that did not end;
// damaged and implausibly numbered messages set aside, counted and named.
#include "outbox_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "../core/temp_folder.h"
#include "journal.h"
#include "run_export.h"
#include "small_disk.h"

namespace zelvora {
namespace {

using testing::SmallDisk;
using testing::TempFolder;

constexpr char kPrefix[] = "zelvora/lane2/run/20261216T131730.123Z/";

TMeasurement RunOf(int number) {
  TMeasurement m(number, 1500 + 10 * number, EncodeDateTime(2026, 12, 16, 14, 5, number));
  m.SetDistance(30);
  m.SetName(number % 2 ? "Smith; John" : "Doe \"JD\" Jane");
  return m;
}

class OutboxQueueTest : public ::testing::Test {
 protected:
  std::string Outbox() const { return dir_ / "outbox"; }
  std::string Journals() const { return dir_ / "journals"; }

  std::unique_ptr<OutboxQueue> Open(bool withJournals = true) {
    OutboxQueueOptions o;
    o.directory = Outbox();
    o.journalDirectory = withJournals ? Journals() : "";
    o.refileEvery = std::chrono::milliseconds(0);
    return std::make_unique<OutboxQueue>(o);
  }

  OutboxMessage Message(const TMeasurement& m) const {
    return {RunTopic(kPrefix, m), RunJson(m, seps_)};
  }

  // A session that did not end: its journal, with the broker's note, left as a kill leaves it.
  void Unfinished(const std::vector<TMeasurement>& runs, bool lacking) {
    Journal journal(Journals(), dir_.Path());
    journal.NoteSink(BrokerRunLogNote(kPrefix), lacking);
    for (const TMeasurement& m : runs) journal.RunRecorded(m);
  }

  // Everything the queue hands out, each taken by the "broker" at once: "topic payload".
  static std::vector<std::string> SendAll(OutboxQueue& q) {
    std::vector<std::string> sent;
    while (auto next = q.NextToSend()) {
      sent.push_back(next->message.topic + " " + next->message.payload);
      q.Taken(next->ticket);
    }
    return sent;
  }

  std::vector<std::string> Expect(std::initializer_list<TMeasurement> runs) const {
    std::vector<std::string> out;
    for (const TMeasurement& m : runs) out.push_back(Message(m).topic + " " + Message(m).payload);
    return out;
  }

  std::size_t Files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Outbox())) {
      n += e.path().extension() == ".msg";
    }
    return n;
  }

  TempFolder dir_;
  LocaleSeparators seps_;
};

// The disk fills up: messages wait in memory, behind one another, and the failure is told with
// its reason; once space is back they are filed in their order, and sent in it.
TEST_F(OutboxQueueTest, AFullDiskKeepsMessagesInMemoryUntilTheyCanBeFiledInOrder) {
  SmallDisk disk(Outbox());
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Why();
  auto q = Open();
  q->Add(Message(RunOf(0)));
  EXPECT_EQ(q->StoreError(), "");
  ASSERT_TRUE(disk.Fill());
  q->Add(Message(RunOf(1)));
  q->Add(Message(RunOf(2)));
  EXPECT_EQ(q->InMemory(), 2u);
  EXPECT_EQ(q->Waiting(), 3u);
  EXPECT_EQ(q->StoreError(),
            "The broker's outbox " + Outbox() + " cannot be written: No space left on device");
  q->Maintain();  // still full
  EXPECT_EQ(q->InMemory(), 2u);

  disk.Free();
  q->Add(Message(RunOf(3)));  // behind those in memory, not before them
  EXPECT_EQ(q->InMemory(), 3u);
  EXPECT_TRUE(q->Maintain());
  EXPECT_EQ(q->InMemory(), 0u);
  EXPECT_EQ(q->StoreError(), "");
  EXPECT_EQ(Files(), 4u);
  // A restart now would send them in this order too.
  auto again = Open(false);
  EXPECT_EQ(SendAll(*again), Expect({RunOf(0), RunOf(1), RunOf(2), RunOf(3)}));
}

// Standings are retained and only the latest matters: while the broker is away, each new one
// replaces the one of its topic still waiting, on disk too, and never a run or another topic's;
// one already handed to the broker stays until it is taken, and goes again first after a loss.
TEST_F(OutboxQueueTest, ALaterMessageOfTheSameTopicReplacesTheOneStillWaiting) {
  auto q = Open();
  const std::string open = "zelvora/lane2/standings/Open";
  const std::string women = "zelvora/lane2/standings/Women";
  q->AddLatest({open, "open 1"});
  q->Add(Message(RunOf(1)));
  q->AddLatest({women, "women 1"});
  q->AddLatest({open, "open 2"});
  q->AddLatest({open, "open 3"});
  EXPECT_EQ(q->Waiting(), 3u);
  EXPECT_EQ(Files(), 3u);

  // Handed out, not yet taken: a later one of its topic queues behind it.
  auto first = q->NextToSend();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message.topic + " " + first->message.payload,
            Message(RunOf(1)).topic + " " + Message(RunOf(1)).payload);
  auto second = q->NextToSend();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message.payload, "women 1");
  q->AddLatest({women, "women 2"});
  q->SendAgain();  // the connection was lost before the broker took them
  EXPECT_EQ(SendAll(*q),
            (std::vector<std::string>{Message(RunOf(1)).topic + " " + Message(RunOf(1)).payload,
                                      women + " women 1", open + " open 3", women + " women 2"}));
  EXPECT_EQ(Files(), 0u);
}

// A file in place of the outbox's folder: told from the start; once the folder is back, what
// waited in memory is filed and nothing is lost.
TEST_F(OutboxQueueTest, AFileInPlaceOfTheFolderKeepsMessagesInMemoryUntilTheFolderIsBack) {
  std::ofstream(Outbox()) << "not a folder";
  auto q = Open();
  EXPECT_EQ(q->StoreError(), "The broker's outbox " + Outbox() + " is not a folder");
  q->Add(Message(RunOf(0)));
  q->Add(Message(RunOf(1)));
  EXPECT_EQ(q->InMemory(), 2u);
  q->Maintain();
  EXPECT_EQ(q->InMemory(), 2u);

  std::filesystem::remove(Outbox());
  EXPECT_TRUE(q->Maintain());
  EXPECT_EQ(q->InMemory(), 0u);
  EXPECT_EQ(q->StoreError(), "");
  EXPECT_EQ(Files(), 2u);
  EXPECT_EQ(SendAll(*q), Expect({RunOf(0), RunOf(1)}));
  EXPECT_EQ(Files(), 0u);
}

// A session that did not end noted that the broker's queue lacked runs: at the next start the
// runs the outbox lacks, or holds in an older form, are queued again from its journal, after
// what waits already. A session whose note says nothing was lacking, and one still running,
// send nothing again.
TEST_F(OutboxQueueTest, RunsTheOutboxLacksAreQueuedAgainFromTheJournal) {
  TMeasurement changed = RunOf(1);
  {
    auto first = Open(false);
    for (int n = 0; n < 3; ++n) first->Add(Message(RunOf(n)));
  }
  changed.AddPenalty(5000);  // after the outbox had the run: its new form was not kept
  Unfinished({RunOf(0), changed, RunOf(2), RunOf(3), RunOf(4)}, true);
  // Another session, all of whose messages reached the broker.
  {
    Journal whole(Journals(), dir_.Path());
    whole.NoteSink(BrokerRunLogNote("zelvora/lane2/run/20261216T090000.000Z/"), false);
    whole.RunRecorded(RunOf(0));
  }
  // A program still running keeps its journal.
  Journal running(Journals(), dir_.Path());
  running.NoteSink(BrokerRunLogNote("zelvora/lane2/run/20261216T150000.000Z/"), true);
  running.RunRecorded(RunOf(0));

  auto q = Open();
  EXPECT_EQ(q->Waiting(), 6u);
  EXPECT_EQ(q->Notes(), "3 runs queued again from the journal of an unfinished session");
  EXPECT_EQ(SendAll(*q), Expect({RunOf(0), RunOf(1), RunOf(2), changed, RunOf(3), RunOf(4)}));
}

// Damaged messages of every kind are set aside before anything is sent, counted and named;
// their runs are queued again from the journal, so every run is sent once.
TEST_F(OutboxQueueTest, DamagedMessagesAreCountedNamedAndTheirRunsSentAgain) {
  std::vector<TMeasurement> runs;
  for (int n = 0; n < 8; ++n) runs.push_back(RunOf(n));
  std::vector<std::string> paths;
  {
    zelvora::Outbox box(Outbox());
    for (const TMeasurement& m : runs) paths.push_back(box.PathOf(box.Add(Message(m))));
  }
  Unfinished(runs, false);
  const std::string good = zelvora::Outbox::Encode(Message(runs[0]));
  std::filesystem::resize_file(paths[1], 40);  // cut short
  std::string flipped = good;
  flipped[flipped.size() - 2] ^= 1;
  std::ofstream(paths[2], std::ios::trunc) << flipped;  // a byte
  std::ofstream(paths[3], std::ios::trunc);             // empty
  std::filesystem::remove(paths[4]);
  std::filesystem::create_symlink(paths[0], paths[4]);  // a link
  std::filesystem::remove(paths[5]);
  ASSERT_EQ(mkfifo(paths[5].c_str(), 0600), 0);                                         // a FIFO
  std::ofstream(paths[6], std::ios::trunc) << "ZELVORA-OUTBOX 9\n" << good.substr(17);  // header

  auto q = Open();
  const std::vector<std::string> aside = q->SetAside();
  ASSERT_EQ(aside.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(aside[i], zelvora::Outbox::NameOf(i + 2) + ".bad");
    EXPECT_TRUE(std::filesystem::is_symlink(paths[i + 1] + ".bad") ||
                std::filesystem::exists(paths[i + 1] + ".bad"));
  }
  EXPECT_EQ(q->Notes(), "6 damaged messages set aside in " + Outbox() +
                            ": 00000000000000000002.msg.bad, 00000000000000000003.msg.bad, "
                            "00000000000000000004.msg.bad, 00000000000000000005.msg.bad, "
                            "00000000000000000006.msg.bad and 1 more; 6 runs queued again from "
                            "the journal of an unfinished session");
  EXPECT_EQ(SendAll(*q),
            Expect({runs[0], runs[7], runs[1], runs[2], runs[3], runs[4], runs[5], runs[6]}));
}

// A message numbered at the top of the range would make the next number wrap to 0: it is set
// aside like a damaged one (what it holds may be a run as it stood before a correction), its
// run is sent again from the journal as it stands, and the numbers go on from 1.
TEST_F(OutboxQueueTest, AMessageNumberedAtTheTopOfTheRangeIsSetAsideAndNumbersNeverWrap) {
  std::filesystem::create_directories(Outbox());
  const TMeasurement stale = RunOf(0);
  TMeasurement corrected = RunOf(0);
  corrected.SetRemark("corrected");
  for (const char* name : {"18446744073709551615.msg", "00000000000000000000.msg"}) {
    std::ofstream(Outbox() + "/" + name) << zelvora::Outbox::Encode(Message(stale));
  }
  Unfinished({corrected}, false);

  auto q = Open();
  EXPECT_EQ(q->SetAside(), (std::vector<std::string>{"00000000000000000000.msg.bad",
                                                     "18446744073709551615.msg.bad"}));
  q->Add(Message(RunOf(1)));
  EXPECT_TRUE(std::filesystem::exists(Outbox() + "/00000000000000000001.msg"));
  EXPECT_TRUE(std::filesystem::exists(Outbox() + "/00000000000000000002.msg"));
  EXPECT_FALSE(std::filesystem::exists(Outbox() + "/00000000000000000000.msg"));
  EXPECT_EQ(SendAll(*q), Expect({corrected, RunOf(1)}));
  EXPECT_EQ(Files(), 0u);
}

// Runs queued again while the outbox still cannot be written wait in memory only: their journal
// is held meanwhile, so the window's recovery does not remove it first; once they are filed, it
// is recovered as usual.
TEST_F(OutboxQueueTest, AJournalWhoseRunsWaitInMemoryIsHeldUntilTheyAreFiled) {
  Unfinished({RunOf(0), RunOf(1)}, true);
  std::ofstream(Outbox()) << "not a folder";
  auto q = Open();
  EXPECT_EQ(q->InMemory(), 2u);
  EXPECT_TRUE(RecoverAbandonedJournals(Journals(), ";", seps_).empty());

  std::filesystem::remove(Outbox());
  q->Maintain();
  EXPECT_EQ(q->InMemory(), 0u);
  EXPECT_EQ(RecoverAbandonedJournals(Journals(), ";", seps_).size(), 1u);
  EXPECT_EQ(SendAll(*q), Expect({RunOf(0), RunOf(1)}));
}

}  // namespace
}  // namespace zelvora
