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

// True when a failure took the open transaction with it: the server rolled it back (a deadlock
// victim) or the connection is lost. There is then nothing left to roll back to or commit.
inline bool EndedTransaction(const DbError& e) {
  return e.Code() == kDeadlockError || e.ClientSide();
}

// How many times in all a transaction refused as a deadlock victim runs.
constexpr int kTransactionAttempts = 5;

// True when the attempt-th run of a transaction failed with `e` as a deadlock victim and may run
// again: the server (or a Galera cluster, at certification, where one server would have waited)
// rolled all of it back. Pauses before saying so.
inline bool RunAgain(const DbError& e, int attempt) {
  if (e.Code() != kDeadlockError || attempt >= kTransactionAttempts) return false;
  DeadlockPause(attempt);
  return true;
}

// Runs `body` as one transaction and commits it; a deadlock victim runs again from the start
// (RunAgain), so `body` must take whatever it writes from what it reads inside it.
template <typename Body>
void InTransaction(Connection& conn, Body&& body) {
  for (int attempt = 1;; ++attempt) {
    try {
      Transaction tx(conn);
      body();
      tx.Commit();
      return;
    } catch (const DbError& e) {
      if (!RunAgain(e, attempt)) throw;
    }
  }
}

}  // namespace orvane::db
