// The messages for the broker in their order of sending, handed from the window's thread to the
// publisher's. Each is filed in the outbox as it comes; while the outbox cannot take it (a full
// disk, a file in place of its folder) it waits in memory, behind those already there, and is
// filed as soon as the outbox takes it again. The run log is where every run is for sure: the
// session notes in it whether this queue lacks some, and a later start sends those again from
// it. No broker library here: the publisher's thread takes the messages out one by one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "datetime.h"
#include "journal.h"
#include "measurement.h"
#include "outbox.h"

namespace zelvora {

// A run's topic under `runPrefix` ("zelvora/<course>/run/<session>/").
std::string RunTopic(const std::string& runPrefix, const TMeasurement& m);

// The run log's note for the runs published under `runPrefix`, and back.
std::string BrokerRunLogNote(const std::string& runPrefix);
// The run prefix of a note BrokerRunLogNote wrote, checked; nullopt for anything else.
std::optional<std::string> RunPrefixOfNote(const std::string& note);

struct OutboxQueueOptions {
  std::string directory;         // the outbox
  std::string journalDirectory;  // journals of unfinished sessions; "" to send nothing again
  LocaleSeparators separators;   // for the runs sent again
  // How often filing is tried again while messages wait in memory.
  std::chrono::milliseconds refileEvery{1000};
};

class OutboxQueue {
 public:
  // Never throws: an outbox that cannot be opened is told by StoreError(). Damaged messages
  // are set aside at once; then, from each journal that an unfinished session left behind,
  // the runs the outbox lacks are queued again (when its note says the broker's queue lacked
  // some, or when messages were set aside), each as it stands in the journal.
  explicit OutboxQueue(OutboxQueueOptions options);
  ~OutboxQueue();
  OutboxQueue(const OutboxQueue&) = delete;
  OutboxQueue& operator=(const OutboxQueue&) = delete;

  // The window's thread: files the message, or keeps it in memory when it cannot or when
  // others wait there already. Never throws, never waits for the broker.
  void Add(OutboxMessage message);
  // The same for a retained message of which only the latest matters (an event's standings):
  // an earlier one of the same topic not yet handed to the broker leaves the queue and the
  // outbox, so a broker away for an hour finds one message per topic, not one per run. The
  // publisher's thread alone.
  void AddLatest(OutboxMessage message);

  // The publisher's thread alone from here to Taken.
  // Makes what was filed durable, and files again what waits in memory (at most once every
  // refileEvery). True when what the status shows changed.
  bool Maintain();
  struct Outgoing {
    std::uint64_t ticket = 0;
    OutboxMessage message;
  };
  // The first message not yet handed out since the last SendAgain, read from the outbox when
  // its turn comes (a damaged one is set aside and skipped); nullopt when none is left.
  std::optional<Outgoing> NextToSend();
  // The broker has taken it: it leaves the queue and the outbox.
  void Taken(std::uint64_t ticket);
  // The connection ended: every message not yet taken goes again, in order.
  void SendAgain();

  // Any thread.
  std::size_t Waiting() const;
  std::size_t InMemory() const;
  // Why messages cannot be kept on disk now; "" when every waiting one is in the outbox.
  std::string StoreError() const;
  // What was set aside, and what was queued again from the journals; "" when nothing.
  std::string Notes() const;
  // The names of the messages set aside, in the order found.
  std::vector<std::string> SetAside() const;

 private:
  struct Entry {
    std::uint64_t ticket = 0;
    std::uint64_t id = 0;                  // its number in the outbox; 0 while in memory only
    std::optional<OutboxMessage> message;  // in memory, or read back for sending
    bool synced = false;
    bool sent = false;
    std::string latestOf;  // AddLatest's topic: a later message of it replaces this one
  };

  void File(OutboxMessage message, const std::string& latestOf);

  void OpenOutbox();
  void RestateFromJournals(const std::vector<std::uint64_t>& readable);
  Entry* Find(std::uint64_t ticket);
  void CountSetAside(const std::string& name);
  // With the lock held: nothing waits in memory any more.
  void Whole();

  OutboxQueueOptions options_;
  mutable std::mutex mutex_;
  std::mutex filing_;  // one Outbox::Add at a time, in the queue's order
  std::unique_ptr<Outbox> outbox_;
  std::deque<Entry> entries_;
  std::uint64_t nextTicket_ = 1;
  std::size_t inMemory_ = 0;
  std::string storeError_;
  std::vector<std::string> setAside_;
  std::size_t restated_ = 0;
  // Journals whose runs wait in memory only: held, so that no recovery removes them first.
  std::vector<HeldJournal> held_;
  std::chrono::steady_clock::time_point nextRefile_{};
};

}  // namespace zelvora
