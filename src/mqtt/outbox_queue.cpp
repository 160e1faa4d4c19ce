#include "outbox_queue.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "broker_settings.h"
#include "run_export.h"

namespace zelvora {

namespace {

constexpr char kNoteHead[] = "broker ";
// Names shown of the messages set aside; the count says how many more.
constexpr std::size_t kNamesShown = 5;

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string RunTopic(const std::string& runPrefix, const TMeasurement& m) {
  return runPrefix + std::to_string(ShownNumber(m));
}

std::string BrokerRunLogNote(const std::string& runPrefix) {
  return kNoteHead + runPrefix;
}

std::optional<std::string> RunPrefixOfNote(const std::string& note) {
  // "broker zelvora/<course>/run/<session>/"
  const std::string head = std::string(kNoteHead) + "zelvora/";
  if (!note.starts_with(head) || note.size() > 256 || !note.ends_with('/')) return std::nullopt;
  const std::string rest = note.substr(head.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string error;
  if (!ValidCourseName(rest.substr(0, slash), error)) return std::nullopt;
  const std::string tail = rest.substr(slash + 1);
  if (!tail.starts_with("run/")) return std::nullopt;
  const std::string session = tail.substr(4, tail.size() - 5);
  if (!ValidCourseName(session, error)) return std::nullopt;  // the same rules for one level
  return note.substr(std::strlen(kNoteHead));
}

OutboxQueue::OutboxQueue(OutboxQueueOptions options) : options_(std::move(options)) {
  OpenOutbox();
  // Every waiting message is read once now: a damaged one is set aside before anything is
  // sent, and what the outbox holds of each run is known.
  std::map<std::string, std::pair<std::size_t, std::uint32_t>> held;  // topic: size, CRC
  if (outbox_) {
    for (const std::uint64_t id : outbox_->Waiting()) {
      std::string error;
      bool aside = false;
      const std::optional<OutboxMessage> m = outbox_->Read(id, error, &aside);
      if (!m) {
        if (aside) CountSetAside(Outbox::NameOf(id) + ".bad");
        continue;
      }
      // Later numbers are later forms of a run.
      held[m->topic] = {m->payload.size(), Crc32(m->payload)};
      entries_.push_back(Entry{nextTicket_++, id, std::nullopt, true, false, {}});
    }
  }
  if (options_.journalDirectory.empty()) return;
  const bool damaged = !setAside_.empty();
  for (HeldJournal& journal : ReadAbandonedJournals(options_.journalDirectory)) {
    bool queued = false;
    for (const auto& [note, lacking] : journal.Contents().sinkNotes) {
      const std::optional<std::string> prefix = RunPrefixOfNote(note);
      // A set-aside message may have been any run of any session: each one is looked at.
      if (!prefix || !(lacking || damaged)) continue;
      for (const auto& run : journal.Contents().runs) {
        OutboxMessage m{RunTopic(*prefix, *run), RunJson(*run, options_.separators)};
        const auto it = held.find(m.topic);
        if (it != held.end() && it->second == std::pair{m.payload.size(), Crc32(m.payload)}) {
          continue;  // waiting as it stands
        }
        // A run the broker took already is sent once more: its topic is retained, so the
        // broker holds it as before.
        Add(std::move(m));
        ++restated_;
        queued = true;
      }
    }
    // Queued in memory only: the journal stays until they are filed or sent.
    std::lock_guard lock(mutex_);
    if (queued && inMemory_ > 0) held_.push_back(std::move(journal));
  }
}

OutboxQueue::~OutboxQueue() = default;

void OutboxQueue::OpenOutbox() {
  std::unique_ptr<Outbox> box;
  std::string error;
  try {
    box = std::make_unique<Outbox>(options_.directory);
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::lock_guard lock(mutex_);
  if (!box) {
    storeError_ = error;
    return;
  }
  for (const std::string& name : box->SetAside()) CountSetAside(name);
  outbox_ = std::move(box);
}

void OutboxQueue::CountSetAside(const std::string& name) {
  setAside_.push_back(name);
}

void OutboxQueue::Whole() {
  // Filed or taken by the broker: their journals are no longer needed.
  held_.clear();
  if (outbox_) storeError_.clear();
}

OutboxQueue::Entry* OutboxQueue::Find(std::uint64_t ticket) {
  for (Entry& e : entries_) {
    if (e.ticket == ticket) return &e;
  }
  return nullptr;
}

void OutboxQueue::Add(OutboxMessage message) {
  File(std::move(message), {});
}

void OutboxQueue::AddLatest(OutboxMessage message) {
  std::vector<std::uint64_t> replaced;
  {
    std::lock_guard lock(mutex_);
    for (auto e = entries_.begin(); e != entries_.end();) {
      if (e->sent || e->latestOf.empty() || e->latestOf != message.topic) {
        ++e;
        continue;
      }
      if (e->id != 0) {
        replaced.push_back(e->id);
      } else if (--inMemory_ == 0) {
        Whole();
      }
      e = entries_.erase(e);
    }
  }
  for (const std::uint64_t id : replaced) outbox_->Remove(id);
  const std::string topic = message.topic;
  File(std::move(message), topic);
}

void OutboxQueue::File(OutboxMessage message, const std::string& latestOf) {
  std::unique_lock lock(mutex_);
  // Behind what waits in memory, or it would be sent before them after a restart.
  if (outbox_ && inMemory_ == 0) {
    Outbox* box = outbox_.get();
    lock.unlock();
    std::uint64_t id = 0;
    std::string error;
    {
      std::lock_guard filing(filing_);
      try {
        id = box->Add(message);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    lock.lock();
    if (id != 0) {
      entries_.push_back(Entry{nextTicket_++, id, std::nullopt, false, false, latestOf});
      return;
    }
    storeError_ = error;
    nextRefile_ = std::chrono::steady_clock::now() + options_.refileEvery;
  }
  entries_.push_back(Entry{nextTicket_++, 0, std::move(message), false, false, latestOf});
  ++inMemory_;
}

bool OutboxQueue::Maintain() {
  bool changed = false;
  // What the window's thread filed becomes durable here, off its thread: a power cut while
  // the broker is away then loses nothing.
  std::vector<std::uint64_t> unsynced;
  {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      if (e.id != 0 && !e.synced) {
        unsynced.push_back(e.id);
        e.synced = true;
      }
    }
  }
  for (const std::uint64_t id : unsynced) outbox_->Sync(id);

  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if ((inMemory_ == 0 && outbox_) || now < nextRefile_) return changed;
    nextRefile_ = now + options_.refileEvery;
  }
  if (!outbox_) {
    // A folder put back in place of a file, say: what it holds goes first, in its order.
    OpenOutbox();
    std::lock_guard lock(mutex_);
    if (!outbox_) return changed;
    const std::vector<std::uint64_t>& old = outbox_->Waiting();
    for (auto id = old.rbegin(); id != old.rend(); ++id) {
      entries_.push_front(Entry{nextTicket_++, *id, std::nullopt, true, false, {}});
    }
    changed = true;
    if (inMemory_ == 0) Whole();
  }
  for (;;) {
    OutboxMessage copy;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      const auto first =
          std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.id == 0; });
      if (first == entries_.end()) break;
      copy = *first->message;
      ticket = first->ticket;
    }
    std::uint64_t id = 0;
    std::string error;
    {
      std::lock_guard filing(filing_);
      try {
        id = outbox_->Add(copy);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (id != 0) outbox_->Sync(id);  // before the lock: the window's thread never waits for it
    std::lock_guard lock(mutex_);
    if (id == 0) {
      changed = changed || storeError_ != error;
      storeError_ = error;
      break;
    }
    Entry* e = Find(ticket);  // only this thread takes entries out: it is there
    e->id = id;
    e->synced = true;
    if (!e->sent) e->message.reset();  // read back when its turn comes
    --inMemory_;
    changed = true;
    if (inMemory_ == 0) Whole();
  }
  return changed;
}

std::optional<OutboxQueue::Outgoing> OutboxQueue::NextToSend() {
  for (;;) {
    std::uint64_t id = 0;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      const auto next =
          std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.sent; });
      if (next == entries_.end()) return std::nullopt;
      if (next->message) {
        next->sent = true;
        return Outgoing{next->ticket, *next->message};
      }
      id = next->id;
      ticket = next->ticket;
    }
    // Read outside the lock: the window's thread may add meanwhile.
    std::string error;
    bool aside = false;
    std::optional<OutboxMessage> m = outbox_->Read(id, error, &aside);
    std::lock_guard lock(mutex_);
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.ticket == ticket; });
    if (at == entries_.end()) continue;  // replaced meanwhile by a later message of its topic
    if (!m) {
      if (aside) CountSetAside(Outbox::NameOf(id) + ".bad");
      entries_.erase(at);
      continue;
    }
    at->message = std::move(m);
    at->sent = true;
    return Outgoing{ticket, *at->message};
  }
}

void OutboxQueue::Taken(std::uint64_t ticket) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.ticket == ticket; });
    if (at == entries_.end()) return;
    id = at->id;
    entries_.erase(at);
    if (id == 0 && --inMemory_ == 0) Whole();
  }
  if (id != 0) outbox_->Remove(id);
}

void OutboxQueue::SendAgain() {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) e.sent = false;
}

std::size_t OutboxQueue::Waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t OutboxQueue::InMemory() const {
  std::lock_guard lock(mutex_);
  return inMemory_;
}

std::string OutboxQueue::StoreError() const {
  std::lock_guard lock(mutex_);
  return storeError_;
}

std::vector<std::string> OutboxQueue::SetAside() const {
  std::lock_guard lock(mutex_);
  return setAside_;
}

std::string OutboxQueue::Notes() const {
  std::lock_guard lock(mutex_);
  std::string text;
  if (!setAside_.empty()) {
    text = Plural(setAside_.size(), "damaged message", "damaged messages") + " set aside in " +
           options_.directory + ": ";
    for (std::size_t i = 0; i < setAside_.size() && i < kNamesShown; ++i) {
      text += (i ? ", " : "") + setAside_[i];
    }
    if (setAside_.size() > kNamesShown) {
      text += " and " + std::to_string(setAside_.size() - kNamesShown) + " more";
    }
  }
  if (restated_ > 0) {
    text += (text.empty() ? "" : "; ") + Plural(restated_, "run", "runs") +
            " queued again from the journal of an unfinished session";
  }
  return text;
}

}  // namespace zelvora
