/*
 * Bounds the memory of large replies with a first-come queue: one mutex guards the tickets, the
 * byte counts and the kept texts. `Reserve` counts the bytes and returns a hold whose last copy,
 * once dropped, uncounts them and wakes the waiters. A hold passed to `KeepUntilSent` joins the
 * reply that a `ReplyHoldsScope` has set for the thread. Separately, `GiveBack` keeps written
 * texts for `Reserve` to reuse.
 */
#include "rest/http/reply_memory.hpp"

#include <algorithm>
#include <utility>

#include "rest/http/reply_holds.hpp"

namespace orvane::rest::http {

void ReplyMemory::SetBudget(size_t bytes) {
  std::lock_guard lock(mutex_);
  budget_ = bytes;
  // A larger budget may let the first in line proceed.
  turn_.notify_all();
}

size_t ReplyMemory::Budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

size_t ReplyMemory::InUse() const {
  std::lock_guard lock(mutex_);
  return used_;
}

size_t ReplyMemory::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(next_ticket_ - serving_);
}

ReplyMemory::Room ReplyMemory::Reserve(size_t bytes) {
  Room room;
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  // With a budget of 16 and 10 in use, a request for 8 waits, and a later one for 2 waits behind
  // it although it would fit. This keeps large requests from being overtaken forever; `used_ == 0`
  // admits one larger than the budget.
  turn_.wait(lock, [&] { return serving_ == ticket && (used_ == 0 || used_ + bytes <= budget_); });
  used_ += bytes;
  ++serving_;
  turn_.notify_all();  // the next in line may fit too
  // The deleter runs even though the pointer is null. It captures `this`, so the object must
  // outlive its holds, and it locks `mutex_`, so a hold must not be dropped under that lock.
  room.hold = std::shared_ptr<void>(nullptr, [this, bytes](void*) { Release(bytes); });
  // The smallest kept text that has the room, else the largest.
  auto fits_better = [bytes](const std::string& a, const std::string& b) {
    // For 4 MiB, kept capacities of 2, 5 and 8 give 5; for 10 MiB they give 8.
    bool a_fits = a.capacity() >= bytes, b_fits = b.capacity() >= bytes;
    if (a_fits != b_fits) return a_fits;
    return a_fits ? a.capacity() < b.capacity() : a.capacity() > b.capacity();
  };
  auto best = std::min_element(kept_.begin(), kept_.end(), fits_better);
  if (best != kept_.end()) {
    // Subtracted before the move, while the size is still what `GiveBack` added.
    kept_bytes_ -= best->size();
    room.text = std::move(*best);
    kept_.erase(best);
  }
  // Clearing and allocating need no shared state, so others need not wait for them.
  lock.unlock();
  room.text.clear();
  room.text.reserve(std::min<size_t>(bytes, size_t{64} << 20));  // a start, not a cap
  return room;
}

void ReplyMemory::GiveBack(std::string text) {
  std::lock_guard lock(mutex_);
  if (kept_bytes_ + text.size() > budget_) return;  // freed on the way out
  kept_bytes_ += text.size();
  kept_.push_back(std::move(text));
}

size_t ReplyMemory::KeptBytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

void ReplyMemory::Release(size_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= bytes;
  turn_.notify_all();
}

ReplyMemory& LargeReplies() {
  static ReplyMemory memory(16u << 20);
  return memory;
}

namespace {
thread_local std::vector<std::shared_ptr<void>>* current_holds = nullptr;
}  // namespace

ReplyHoldsScope::ReplyHoldsScope(std::vector<std::shared_ptr<void>>& holds)
    : previous_(current_holds) {
  current_holds = &holds;
}

ReplyHoldsScope::~ReplyHoldsScope() {
  // Restoring the earlier target lets scopes nest, provided they end in reverse order on the same
  // thread.
  current_holds = previous_;
}

void KeepUntilSent(std::shared_ptr<void> hold) {
  if (current_holds) current_holds->push_back(std::move(hold));
}

}  // namespace orvane::rest::http
