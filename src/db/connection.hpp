// A MariaDB connection (Connector/C) with prepared statements: every value is bound, never
// spliced into the SQL text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/table.hpp"

struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_res;
struct st_mysql_field;

namespace orvane::db {

// TLS to the database server: off; required (encrypted, the certificate not checked); or
// verify (the certificate must chain to `tls_ca_file` and name the host).
enum class TlsMode { kOff, kRequired, kVerify };

struct ConnectionSettings {
  std::string host = "localhost";
  int port = 3306;
  std::string database = "roziza";
  std::string user = "root";
  std::string password;
  int connect_timeout_s = 10;
  int read_timeout_s = 60;  // a stalled server ends the statement instead of hanging
  int write_timeout_s = 60;
  TlsMode tls = TlsMode::kOff;
  std::string tls_ca_file;
  // MySQL's RSA key (PEM) for the password exchange of caching_sha2_password without TLS;
  // empty: the client asks the server for it, which trusts the network between them.
  std::string server_public_key_file;
};

// The server's refusal of a deadlock victim (ER_LOCK_DEADLOCK); a Galera cluster gives the same
// code to a transaction that lost to another node's at certification.
constexpr unsigned kDeadlockError = 1213;

// Before something refused as a deadlock victim runs again: a short random pause, longer after
// each refusal, so that the transaction that won commits (on a cluster, reaches this node)
// before the loser meets it again.
void DeadlockPause(int attempt);

// A failure of the database or of the client library; the text is the server's message.
class DbError : public std::runtime_error {
 public:
  DbError(const std::string& what, unsigned code, bool client_side)
      : std::runtime_error(what), code_(code), client_side_(client_side) {}
  unsigned Code() const { return code_; }
  // Errors of the client library (lost connection, timeouts): the connection is unusable.
  bool ClientSide() const { return client_side_; }

 private:
  unsigned code_;
  bool client_side_;
};

// A bound statement parameter.
struct Param {
  enum class Kind { kNull, kInt, kFloat, kText, kBytes, kDate, kTime, kDateTime };
  Kind kind = Kind::kNull;
  int64_t i = 0;  // integers; epoch milliseconds for dates and times
  double d = 0;
  std::string s;

  static Param Null() { return {}; }
  static Param Int(int64_t v) { return {Kind::kInt, v, 0, {}}; }
  static Param Float(double v) { return {Kind::kFloat, 0, v, {}}; }
  static Param Text(std::string v) { return {Kind::kText, 0, 0, std::move(v)}; }
  static Param Bytes(std::string v) { return {Kind::kBytes, 0, 0, std::move(v)}; }
  // Decimal digits sent as text, so that money keeps its exact value.
  static Param Decimal(std::string digits) { return Text(std::move(digits)); }
  static Param Date(int64_t epoch_ms) { return {Kind::kDate, epoch_ms, 0, {}}; }
  static Param Time(int64_t epoch_ms) { return {Kind::kTime, epoch_ms, 0, {}}; }
  static Param DateTime(int64_t epoch_ms) { return {Kind::kDateTime, epoch_ms, 0, {}}; }
};

struct ExecResult {
  uint64_t affected_rows = 0;
  uint64_t insert_id = 0;
};

// Held by a connection for whoever handed it out (the pool counts the connections in use);
// given back when the connection is destroyed or taken back.
struct BoundParams;  // a statement's parameters as the client library reads them

// Whether the columns an execute described (`now`) differ, in what a reply shows of them (name,
// from a table or not), from those of the statement as prepared (`kept`): the table or view it
// reads was altered since. Both arrays hold `count` columns.
bool ColumnsRenamed(const st_mysql_field* now, const st_mysql_field* kept, unsigned count);

struct ConnectionLease {
  virtual ~ConnectionLease() = default;
};

// True for a statement known to leave nothing in the session once it has run: a plain read or
// write of rows, with no variable, lock, temporary table or comment. Anything else, as any
// transaction or failure, has the connection reset before its next use. A stored function that
// such a statement calls is trusted to leave the session alone: the service's statements call
// none that would not.
bool LeavesSessionAlone(std::string_view sql);

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;

  // Throws DbError when the server cannot be reached or refuses the login.
  void Open(const ConnectionSettings& settings);
  void Close();
  bool IsOpen() const { return mysql_ != nullptr; }
  // Makes a kept connection as a new one: session state reset (transaction rolled back,
  // variables, temporary tables and statements dropped) and the database selected again.
  void Reset(const std::string& database);
  // Readies a kept connection for its next user: a reset when a statement may have changed the
  // session (anything but a plain read or write of rows, a transaction, a failure), otherwise
  // a ping, which proves the link alive for far less work on the server, unless the link
  // answered a statement within the last second and its server has not closed it since. The
  // prepared statements stay.
  void Refresh(const std::string& database);
  std::chrono::steady_clock::time_point OpenedAt() const { return session_.opened_at; }
  // A client-side error was seen: the connection must not be used again.
  bool Broken() const { return session_.broken; }

  // Runs a statement that returns rows.
  Table Query(std::string_view sql, const std::vector<Param>& params = {});
  // Runs a statement that returns rows and hands them to `each` as they arrive, `part_rows` at
  // a time, then the rest (at least one call, with the columns, also for no rows): no more than
  // a part is held. `each` must not use this connection, whose rows are still coming; should it
  // throw, the connection is not used again.
  void QueryInParts(std::string_view sql, const std::vector<Param>& params, size_t part_rows,
                    const std::function<void(const Table&)>& each);
  // Runs a statement that returns no rows.
  ExecResult Execute(std::string_view sql, const std::vector<Param>& params = {});
  // Runs one statement for every row of parameters, in one round trip where the server can
  // (MariaDB bulk array binding); every row has the same parameter kinds. Returns the total
  // of affected rows.
  uint64_t ExecuteBatch(std::string_view sql, const std::vector<std::vector<Param>>& rows);

  void Begin();
  void Commit();
  void Rollback();  // never throws

  // Something since the last reset may have changed the session (see Refresh).
  bool SessionChanged() const { return session_.changed; }

  // Server variables read once after connecting.
  int LowerCaseTableNames() const { return server_.lower_case_table_names; }
  // A node of a Galera cluster (wsrep_on).
  bool ClusterNode() const { return server_.cluster_node; }
  // The server said it is MariaDB: its own statement forms may be used.
  bool MariaDb() const { return server_.mariadb; }
  std::string ServerVersion() const;
  // The TLS cipher of the link; empty when it is not encrypted.
  std::string TlsCipher() const;

  void SetLease(std::unique_ptr<ConnectionLease> lease) { lease_ = std::move(lease); }
  std::unique_ptr<ConnectionLease> TakeLease() { return std::move(lease_); }

 private:
  class Ran;
  [[noreturn]] void Fail(unsigned code, const char* message);
  // Binds and executes; the statement is a kept one (owned by the connection) when `kept` is
  // set on return, else the caller's.
  st_mysql_stmt* Run(std::string_view sql, const std::vector<Param>& params, bool& kept);
  ExecResult ExecutePrepared(std::string_view sql, const std::vector<Param>& params);
  // Stores the rows of a statement that ran and reads them into a table.
  Table Stored(st_mysql_stmt* st, struct st_mysql_res* meta);
  // The kept statement for `sql`, prepared on first use; null when it is not one to keep.
  st_mysql_stmt* Kept(std::string_view sql);
  // Executes a kept statement; when what it reads changed shape since it was prepared, it is
  // prepared again and run again. Returns the statement that ran.
  st_mysql_stmt* ExecuteKept(std::string_view sql, st_mysql_stmt* st, BoundParams& bound);
  void ForgetKept(std::string_view sql);
  void DropKeptStatements();
  // After every statement: a transaction left open changes the session.
  void NoteServerStatus();
  void SelectDatabase(const std::string& database);
  // Throws when the connection is closed or its transaction was lost.
  void CheckUsable() const;
  void Simple(std::string_view sql);

  st_mysql* mysql_ = nullptr;
  // What the link and its session hold; a move takes it whole.
  struct Session {
    bool broken = false;          // a client-side error: never used again
    bool changed = false;         // reset before the next user
    bool in_transaction = false;  // between Begin and Commit or Rollback
    // The server rolled the open transaction back (a deadlock victim): until Rollback, every
    // statement and the commit fail with that error, so that a caller who absorbs one failure
    // never goes on writing outside the transaction it believes open.
    bool transaction_lost = false;
    std::chrono::steady_clock::time_point opened_at{};
    std::chrono::steady_clock::time_point answered_at{};  // a kept statement last ran
  } session_;
  // What the server said of itself when the link opened.
  struct Server {
    bool mariadb = false;
    bool bulk = false;  // MariaDB's bulk array binding
    bool cluster_node = false;
    int lower_case_table_names = -1;
  } server_;
  // Prepared statements kept between requests, by their text: a request then costs one
  // execute instead of a prepare, an execute and a close.
  std::unordered_map<std::string, st_mysql_stmt*> kept_;
  std::unique_ptr<ConnectionLease> lease_;
};

}  // namespace orvane::db
