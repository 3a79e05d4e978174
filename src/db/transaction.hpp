// A transaction on one connection that rolls back unless committed, so that every way out of a
// writer before its commit stores nothing, also where the server runs a batch row by row.
#pragma once

#include "db/connection.hpp"

namespace orvane::db {

class Transaction {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) { conn_.Begin(); }
  // A lost connection leaves nothing to roll back: the server drops an uncommitted transaction
  // with its session. Rollback never throws.
  ~Transaction() {
    if (!done_) conn_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    conn_.Commit();
    done_ = true;
  }

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace orvane::db
