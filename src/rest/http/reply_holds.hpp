// The pipeline's side of KeepUntilSent: while a scope lives, holds given on this thread go to
// the reply being built.
#pragma once

#include <memory>
#include <vector>

namespace orvane::rest::http {

class ReplyHoldsScope {
 public:
  explicit ReplyHoldsScope(std::vector<std::shared_ptr<void>>& holds);
  ~ReplyHoldsScope();
  ReplyHoldsScope(const ReplyHoldsScope&) = delete;
  ReplyHoldsScope& operator=(const ReplyHoldsScope&) = delete;

 private:
  std::vector<std::shared_ptr<void>>* previous_;
};

}  // namespace orvane::rest::http
