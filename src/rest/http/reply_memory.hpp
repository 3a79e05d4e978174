// Room for replies that run to megabytes (the whole client list). Each is built whole in memory
// (its length heads it) and held until it has been written, so without a bound every client
// asking for one at once would add its full size to the server's memory. Requests past the
// bound wait their turn, in the order they came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::rest::http {

class ReplyMemory {
 public:
  explicit ReplyMemory(size_t budget_bytes) : budget_(budget_bytes) {}
  ReplyMemory(const ReplyMemory&) = delete;
  ReplyMemory& operator=(const ReplyMemory&) = delete;

  void SetBudget(size_t bytes);
  size_t Budget() const;
  size_t InUse() const;
  size_t Waiting() const;  // callers of Reserve not yet let in

  struct Room {
    std::shared_ptr<void> hold;  // counts the bytes until released
    std::string text;            // empty, with capacity for the bytes
  };
  // Waits until `bytes` fit beside the large replies being built or written (one alone always
  // fits), then counts them until the hold is released. Unknown size: pass the budget, the
  // reply then has the room to itself. The text's memory is one given back earlier when one
  // is kept: its pages are already the process's, and faulting in megabytes of fresh memory
  // costs a good part of building the reply.
  Room Reserve(size_t bytes);
  // A written reply's text, kept for the next Reserve while what is kept fits in the budget.
  void GiveBack(std::string text);
  size_t KeptBytes() const;

 private:
  void Release(size_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  size_t budget_;
  size_t used_ = 0;
  uint64_t next_ticket_ = 0;  // handed to each caller as it arrives
  uint64_t serving_ = 0;      // the ticket whose turn it is
  std::vector<std::string> kept_;
  size_t kept_bytes_ = 0;  // what the kept texts last held: the memory they keep in use
};

// The server's one budget for large replies (16 MiB until configured).
ReplyMemory& LargeReplies();

// Keeps `hold` until the reply of the request this thread is handling has been written (or
// the connection has ended). Outside a request it is released at once.
void KeepUntilSent(std::shared_ptr<void> hold);

}  // namespace orvane::rest::http
