// Messages for the broker kept on disk until the broker has taken them, so that neither an
// absent broker nor a stop of the program, clean or killed, loses one. One file per message,
// named by a sequence number that gives the order of sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_error.h"

namespace zelvora {

struct OutboxMessage {
  std::string topic;
  std::string payload;
};

class Outbox {
 public:
  static constexpr std::size_t kMaxTopicBytes = 1024;
  static constexpr std::size_t kMaxPayloadBytes = 256 * 1024;
  // No outbox comes near this many messages (numbers start afresh from 1 once it is empty): a
  // higher number is no message of this program's, and numbers never wrap into reuse.
  static constexpr std::uint64_t kMaxId = 999'999'999'999;

  // `$XDG_STATE_HOME/zelvora/broker`, or `~/.local/state/zelvora/broker`.
  static std::string DefaultDirectory();

  // Opens the outbox in `directory`, made (for the user alone) when missing; a link in its
  // place is refused. Leftovers of a write that a stop cut short are removed; a message whose
  // number is above kMaxId is set aside as damaged. Throws FileError.
  explicit Outbox(std::string directory);

  const std::string& Directory() const { return directory_; }

  // The messages waiting from earlier starts, oldest first, as found when the outbox opened.
  const std::vector<std::uint64_t>& Waiting() const { return waiting_; }
  // The names ("<name>.bad") of the messages set aside as the outbox opened.
  const std::vector<std::string>& SetAside() const { return setAside_; }

  // Stores a message under the next number and returns it. The bytes reach the kernel before
  // this returns, so a killed process loses nothing; Sync makes them durable. Throws
  // FileError. Not thread-safe: one thread adds.
  std::uint64_t Add(const OutboxMessage& message);

  // Reads a stored message. A file that is not a regular file, too large, or whose checksum
  // does not hold is set aside under "<name>.bad" and nullopt returned, with the reason and
  // `setAside` set; a message that has gone returns nullopt with the reason alone.
  std::optional<OutboxMessage> Read(std::uint64_t id, std::string& error,
                                    bool* setAside = nullptr) const;

  // Makes a message durable (its bytes and its name).
  void Sync(std::uint64_t id) const;
  // The broker has it.
  void Remove(std::uint64_t id) const;

  std::string PathOf(std::uint64_t id) const;
  static std::string NameOf(std::uint64_t id);

  // The file form, and reading it back: nullopt when it is malformed.
  static std::string Encode(const OutboxMessage& message);
  static std::optional<OutboxMessage> Decode(const std::string& bytes);

 private:
  std::string directory_;
  std::vector<std::uint64_t> waiting_;
  std::vector<std::string> setAside_;
  std::uint64_t next_ = 1;
};

}  // namespace zelvora
