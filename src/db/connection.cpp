// MariaDB connection and prepared statements.
#include "db/connection.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include "db/socket_check.hpp"

namespace orvane::db {
namespace {

constexpr std::chrono::milliseconds kAnsweredLately{1000};

using namespace std::chrono;

constexpr int64_t kDayMs = 86400000;

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const {
    if (s) mysql_stmt_close(s);
  }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct MetaFree {
  void operator()(MYSQL_RES* r) const {
    if (r) mysql_free_result(r);
  }
};

MYSQL_TIME ToMysqlTime(const Param& p) {
  MYSQL_TIME t{};
  int64_t days = p.i >= 0 ? p.i / kDayMs : -((-p.i + kDayMs - 1) / kDayMs);
  int64_t ms = p.i - days * kDayMs;
  if (p.kind == Param::Kind::kTime) {
    t.time_type = MYSQL_TIMESTAMP_TIME;
  } else {
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    t.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
    t.month = static_cast<unsigned>(ymd.month());
    t.day = static_cast<unsigned>(ymd.day());
    t.time_type = p.kind == Param::Kind::kDate ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;
  }
  if (p.kind != Param::Kind::kDate) {
    t.hour = static_cast<unsigned>(ms / 3600000);
    t.minute = static_cast<unsigned>(ms / 60000 % 60);
    t.second = static_cast<unsigned>(ms / 1000 % 60);
    t.second_part = static_cast<unsigned long>(ms % 1000) * 1000;
  }
  return t;
}

// Epoch milliseconds of a fetched temporal value; TIME counts from day 0 of the date-time
// scale (1899-12-30), as the app's data-access layer does.
bool FromMysqlTime(const MYSQL_TIME& t, enum_field_types type, int64_t& out) {
  int64_t time_ms = (static_cast<int64_t>(t.hour) * 3600 + t.minute * 60 + t.second) * 1000 +
                    static_cast<int64_t>(t.second_part / 1000);
  if (type == MYSQL_TYPE_TIME) {
    out = -25569 * kDayMs + (t.neg ? -time_ms : time_ms);
    return true;
  }
  if (t.month == 0 || t.day == 0) return false;  // a zero date reads as null
  auto days = sys_days{year{static_cast<int>(t.year)} / month{t.month} / day{t.day}}
                  .time_since_epoch()
                  .count();
  out = static_cast<int64_t>(days) * kDayMs + (type == MYSQL_TYPE_DATE ? 0 : time_ms);
  return true;
}

unsigned MaxBytesPerChar(unsigned charsetnr) {
  if (charsetnr == 63) return 1;  // binary
  if (charsetnr == 45 || charsetnr == 46 || (charsetnr >= 224 && charsetnr <= 247) ||
      charsetnr >= 255)
    return 4;  // utf8mb4
  if (charsetnr == 33 || charsetnr == 83 || (charsetnr >= 192 && charsetnr <= 223)) return 3;
  return 1;
}

Column DescribeColumn(const MYSQL_FIELD& f) {
  Column c;
  c.name = f.name;
  MariaColumnInfo info{static_cast<int>(f.type), f.flags, f.charsetnr == 63, f.length, f.decimals};
  c.type = MapMariaType(info);
  c.auto_inc = (f.flags & AUTO_INCREMENT_FLAG) != 0;
  c.in_key = (f.flags & PRI_KEY_FLAG) != 0;
  c.required = (f.flags & NOT_NULL_FLAG) != 0 && !c.auto_inc;
  c.read_only = f.org_table == nullptr || f.org_table[0] == '\0';
  switch (c.type) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
      c.size = static_cast<int>(f.length / MaxBytesPerChar(f.charsetnr));
      break;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
      c.size = static_cast<int>(f.length);
      break;
    case FieldType::ftFMTBcd:
    case FieldType::ftBCD: {
      // Display length counts the sign and the point; the header wants digits and scale.
      int digits = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) -
                   ((f.flags & UNSIGNED_FLAG) ? 0 : 1);
      c.size = digits > 0 ? digits : static_cast<int>(f.length);
      c.precision = static_cast<int>(f.decimals);
      break;
    }
    case FieldType::ftFloat:
      c.size = 15;
      break;
    case FieldType::ftSingle:
      c.size = 7;
      break;
    default:
      break;
  }
  return c;
}

// The client library's buffer type for each kind of bound value, in the order of Param::Kind.
constexpr enum_field_types kBufferTypes[] = {
    MYSQL_TYPE_NULL, MYSQL_TYPE_LONGLONG, MYSQL_TYPE_DOUBLE, MYSQL_TYPE_STRING,
    MYSQL_TYPE_BLOB, MYSQL_TYPE_DATE,     MYSQL_TYPE_TIME,   MYSQL_TYPE_DATETIME};
static_assert(std::size(kBufferTypes) == static_cast<size_t>(Param::Kind::kDateTime) + 1);

enum_field_types BufferType(Param::Kind kind) {
  return kBufferTypes[static_cast<size_t>(kind)];
}

}  // namespace

// Binds a list of parameters; the storage vectors keep what the binds point to.
struct BoundParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;

  explicit BoundParams(const std::vector<Param>& params)
      : binds(params.size()), times(params.size()), lengths(params.size()) {
    for (size_t k = 0; k < params.size(); ++k) {
      const Param& p = params[k];
      MYSQL_BIND& b = binds[k];
      std::memset(&b, 0, sizeof b);
      b.buffer_type = BufferType(p.kind);
      switch (p.kind) {
        case Param::Kind::kNull:
          break;
        case Param::Kind::kInt:
          b.buffer = const_cast<int64_t*>(&p.i);
          break;
        case Param::Kind::kFloat:
          b.buffer = const_cast<double*>(&p.d);
          break;
        case Param::Kind::kText:
        case Param::Kind::kBytes:
          b.buffer = const_cast<char*>(p.s.data());
          lengths[k] = p.s.size();
          b.buffer_length = p.s.size();
          b.length = &lengths[k];
          break;
        case Param::Kind::kDate:
        case Param::Kind::kTime:
        case Param::Kind::kDateTime:
          times[k] = ToMysqlTime(p);
          b.buffer = &times[k];
          break;
      }
    }
  }
};

namespace {

constexpr size_t kMaxKeptStatements = 64;
// Under a cluster's load a hot row (a product's stock) can lose certification several times
// running.
constexpr int kDeadlockAttempts = 10;
constexpr unsigned kUnsupportedInPreparedStatement = 1295;  // ER_UNSUPPORTED_PS
constexpr uint64_t kReserveCap = 32 << 20;

}  // namespace

void DeadlockPause(int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  int most = 4 << std::min(attempt, 6);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::uniform_int_distribution<int>(1, most)(random)));
}

bool LeavesSessionAlone(std::string_view sql) {
  std::string text;
  text.reserve(sql.size());
  for (char c : sql) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t begin = text.find_first_not_of(" \t\r\n(");
  if (begin == std::string::npos) return false;
  size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz", begin);
  std::string_view verb = std::string_view(text).substr(begin, end - begin);
  if (verb != "select" && verb != "insert" && verb != "update" && verb != "delete" &&
      verb != "replace")
    return false;
  // Variables ("@x", "@@x"), locks (GET_LOCK, LOCK IN SHARE MODE), temporary tables, the
  // remembered insert id, and comments, which may hold statements the server runs.
  for (std::string_view sign : {"@", "lock", "temporary", "last_insert_id", "/*", "--", "#", ";"})
    if (text.find(sign) != std::string::npos) return false;
  return true;
}

namespace {

// Prepares and executes a statement that is not kept; false on failure, with the error on the
// statement. MariaDB does both in one round trip (direct execution); other servers get the
// prepare and the execute one after the other.
bool RunOnce(MYSQL_STMT* st, std::string_view sql, BoundParams& bound, bool mariadb) {
  unsigned int count = static_cast<unsigned int>(bound.binds.size());
  if (mariadb) {
    if (mysql_stmt_attr_set(st, STMT_ATTR_PREBIND_PARAMS, &count) != 0) return false;
    if (count && mysql_stmt_bind_param(st, bound.binds.data()) != 0) return false;
    return mariadb_stmt_execute_direct(st, sql.data(), sql.size()) == 0;
  }
  if (mysql_stmt_prepare(st, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return false;
  // The binding reads as many values as the statement has; the server would refuse the count.
  if (mysql_stmt_param_count(st) != count) return false;
  if (count && mysql_stmt_bind_param(st, bound.binds.data()) != 0) return false;
  return mysql_stmt_execute(st) == 0;
}

// Equal texts, a null pointer counting as "" (column names are compared as the server spells them).
bool EqualCStrings(const char* a, const char* b) {
  return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool IsProcedureCall(std::string_view sql) {
  size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || sql.size() - start < 5) return false;
  std::string word(sql.substr(start, 5));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "call ";
}

}  // namespace

// The client library has brought the kept columns' types and sizes up to date, not their names
// or origin. The rest of the description may differ between a prepare and an execute of the
// same shape (MySQL leaves a union's origin out of the first), so it is not compared.
bool ColumnsRenamed(const MYSQL_FIELD* now, const MYSQL_FIELD* kept, unsigned count) {
  if (!now || !kept) return false;
  auto from_table = [](const MYSQL_FIELD& f) { return f.org_table && f.org_table[0] != '\0'; };
  for (unsigned k = 0; k < count; ++k)
    if (!EqualCStrings(now[k].name, kept[k].name) || from_table(now[k]) != from_table(kept[k]))
      return true;
  return false;
}

Connection::Connection() = default;

Connection::~Connection() {
  Close();
}

Connection::Connection(Connection&& other) noexcept {
  *this = std::move(other);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    mysql_ = std::exchange(other.mysql_, nullptr);
    session_ = other.session_;
    server_ = other.server_;
    kept_ = std::exchange(other.kept_, {});
    lease_ = std::move(other.lease_);
  }
  return *this;
}

void Connection::Fail(unsigned code, const char* message) {
  bool client = code >= 2000 && code < 3000;
  if (client) session_.broken = true;
  session_.changed = true;  // a failure may have ended a statement halfway
  if (code == kDeadlockError && session_.in_transaction) session_.transaction_lost = true;
  throw DbError(message && *message ? message : "Database error", code, client);
}

void Connection::Open(const ConnectionSettings& s) {
  Close();
  session_ = {};
  server_ = {};
  mysql_ = mysql_init(nullptr);
  if (!mysql_) throw DbError("Out of memory", 2008, true);
  unsigned int connect_timeout = static_cast<unsigned>(s.connect_timeout_s);
  unsigned int read_timeout = static_cast<unsigned>(s.read_timeout_s);
  unsigned int write_timeout = static_cast<unsigned>(s.write_timeout_s);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(mysql_, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (s.tls != TlsMode::kOff) {
    my_bool on = 1, verify = s.tls == TlsMode::kVerify ? 1 : 0;
    mysql_optionsv(mysql_, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (!s.tls_ca_file.empty()) mysql_optionsv(mysql_, MYSQL_OPT_SSL_CA, s.tls_ca_file.c_str());
  }
  if (!s.server_public_key_file.empty())
    mysql_optionsv(mysql_, MYSQL_SERVER_PUBLIC_KEY, s.server_public_key_file.c_str());
  if (!mysql_real_connect(mysql_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                          s.database.c_str(), static_cast<unsigned>(s.port), nullptr, 0)) {
    std::string message = mysql_error(mysql_);
    unsigned code = mysql_errno(mysql_);
    mysql_close(mysql_);
    mysql_ = nullptr;
    throw DbError(message, code, code >= 2000 && code < 3000);
  }
  // The client library goes on without TLS when the server offers none and the certificate
  // need not be verified: a link that must be encrypted is refused instead.
  if (s.tls != TlsMode::kOff && !mysql_get_ssl_cipher(mysql_)) {
    mysql_close(mysql_);
    mysql_ = nullptr;
    throw DbError("The database server offers no TLS, which the connection requires", 2026, true);
  }
  session_.opened_at = steady_clock::now();
  server_.mariadb = mariadb_connection(mysql_) != 0;
  size_t caps = 0;
  mariadb_get_infov(mysql_, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &caps);
  server_.bulk = server_.mariadb && (caps & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
  auto read_number = [this](const char* sql) {
    int value = -1;
    if (mysql_query(mysql_, sql) != 0) return value;  // a server without the variable
    if (MYSQL_RES* r = mysql_store_result(mysql_)) {
      if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) value = std::atoi(row[0]);
      mysql_free_result(r);
    }
    return value;
  };
  server_.lower_case_table_names = read_number("SELECT @@lower_case_table_names");
  server_.cluster_node = server_.mariadb && read_number("SELECT @@wsrep_on") == 1;
}

void Connection::Reset(const std::string& database) {
  if (!mysql_ || session_.broken) throw DbError("Connection is closed", 2006, true);
  DropKeptStatements();  // the reset drops them on the server
  if (mysql_reset_connection(mysql_) != 0) Fail(mysql_errno(mysql_), mysql_error(mysql_));
  session_.changed = false;
  session_.in_transaction = false;
  session_.transaction_lost = false;
  SelectDatabase(database);
}

void Connection::Refresh(const std::string& database) {
  if (!mysql_ || session_.broken) throw DbError("Connection is closed", 2006, true);
  if (session_.changed) return Reset(database);
  // Requests coming back to back skip the round trip: a link that answered a statement a
  // moment ago is alive unless the server has closed it since (restarted, timed it out, killed
  // it), which makes its socket readable. One idle for longer, or not used since it was
  // opened, is pinged.
  bool proven = steady_clock::now() - session_.answered_at < kAnsweredLately &&
                SocketQuiet(static_cast<std::uintptr_t>(mysql_get_socket(mysql_)));
  if (!proven && mysql_ping(mysql_) != 0) Fail(mysql_errno(mysql_), mysql_error(mysql_));
  SelectDatabase(database);
}

void Connection::SelectDatabase(const std::string& database) {
  // The server reports every change of the current database, so the round trip of selecting
  // it again is only needed when a request did change it.
  const char* current = nullptr;
  if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SCHEMA, &current) == 0 && current &&
      database == current)
    return;
  if (mysql_select_db(mysql_, database.c_str()) != 0)
    Fail(mysql_errno(mysql_), mysql_error(mysql_));
}

void Connection::Close() {
  DropKeptStatements();
  if (mysql_) {
    mysql_close(mysql_);
    mysql_ = nullptr;
  }
}

std::string Connection::ServerVersion() const {
  return mysql_ ? mysql_get_server_info(mysql_) : "";
}

std::string Connection::TlsCipher() const {
  const char* cipher = mysql_ ? mysql_get_ssl_cipher(mysql_) : nullptr;
  return cipher ? cipher : "";
}

void Connection::CheckUsable() const {
  if (!mysql_) throw DbError("Connection is closed", 2006, true);
  if (session_.transaction_lost)
    throw DbError("Deadlock found when trying to get lock; try restarting transaction",
                  kDeadlockError, false);
}

void Connection::Simple(std::string_view sql) {
  CheckUsable();
  if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
    Fail(mysql_errno(mysql_), mysql_error(mysql_));
}

void Connection::Begin() {
  session_.changed = true;
  session_.transaction_lost = false;
  Simple("START TRANSACTION");
  session_.in_transaction = true;
}
void Connection::Commit() {
  Simple("COMMIT");
  session_.in_transaction = false;
}
void Connection::Rollback() {
  session_.in_transaction = false;
  session_.transaction_lost = false;
  if (mysql_ && !session_.broken) mysql_real_query(mysql_, "ROLLBACK", 8);
}

void Connection::DropKeptStatements() {
  for (auto& [sql, st] : kept_) mysql_stmt_close(st);
  kept_.clear();
}

void Connection::ForgetKept(std::string_view sql) {
  if (auto it = kept_.find(std::string(sql)); it != kept_.end()) {
    mysql_stmt_close(it->second);
    kept_.erase(it);
  }
}

void Connection::NoteServerStatus() {
  session_.answered_at = steady_clock::now();
  unsigned int status = 0;
  if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
      (status & SERVER_STATUS_IN_TRANS))
    session_.changed = true;
}

MYSQL_STMT* Connection::Kept(std::string_view sql) {
  std::string key(sql);
  // Only texts that leave the session alone are ever kept: a kept one needs no second look.
  if (auto it = kept_.find(key); it != kept_.end()) return it->second;
  if (!LeavesSessionAlone(sql)) return nullptr;
  // A connection that met many texts starts over rather than hold every one.
  if (kept_.size() >= kMaxKeptStatements) DropKeptStatements();
  StmtPtr st(mysql_stmt_init(mysql_));
  if (!st) Fail(mysql_errno(mysql_), mysql_error(mysql_));
  if (mysql_stmt_prepare(st.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
    Fail(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
  my_bool update_max = 1;
  mysql_stmt_attr_set(st.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  return kept_.emplace(std::move(key), st.release()).first->second;
}

MYSQL_STMT* Connection::Run(std::string_view sql, const std::vector<Param>& params, bool& kept) {
  CheckUsable();
  BoundParams bound(params);
  MYSQL_STMT* st = Kept(sql);
  kept = st != nullptr;
  if (kept) {
    st = ExecuteKept(sql, st, bound);
    NoteServerStatus();
    return st;
  }
  session_.changed = true;  // not a statement known to leave the session alone
  for (int attempt = 1;; ++attempt) {
    StmtPtr owned(mysql_stmt_init(mysql_));
    if (!owned) Fail(mysql_errno(mysql_), mysql_error(mysql_));
    if (RunOnce(owned.get(), sql, bound, server_.mariadb)) return owned.release();
    const unsigned code = mysql_stmt_errno(owned.get());
    // As for a kept statement: one statement of its own transaction refused as a deadlock victim
    // left nothing behind, and runs again. A procedure may have committed part of its work
    // before: its caller decides.
    if (code == kDeadlockError && !session_.in_transaction && !IsProcedureCall(sql) &&
        attempt < kDeadlockAttempts) {
      DeadlockPause(attempt);
      continue;
    }
    Fail(code, mysql_stmt_error(owned.get()));
  }
}

MYSQL_STMT* Connection::ExecuteKept(std::string_view sql, MYSQL_STMT* st, BoundParams& bound) {
  bool prepared_again = false;
  for (int attempt = 1;; ++attempt) {
    // The server would refuse the count too, but the binding reads as many as the statement
    // has.
    if (mysql_stmt_param_count(st) != bound.binds.size()) {
      session_.changed = true;
      throw DbError("Incorrect arguments to mysqld_stmt_execute", 1210, false);
    }
    if (!bound.binds.empty() && mysql_stmt_bind_param(st, bound.binds.data()) != 0)
      Fail(mysql_stmt_errno(st), mysql_stmt_error(st));
    const bool ran = mysql_stmt_execute(st) == 0;
    const unsigned code = ran ? 0 : mysql_stmt_errno(st);
    // The ERP altered a table or view the statement reads since it was prepared: the server
    // prepared it again for itself, but the client library keeps the old columns (another
    // count fails the execute; the same count keeps the old names). The statement is prepared
    // anew and run again: it only reads, so running it twice changes nothing. Once is enough:
    // a statement just prepared describes its columns as well as a prepare can.
    if (!prepared_again &&
        ((ran && ColumnsRenamed(mysql_->fields, st->fields, mysql_stmt_field_count(st))) ||
         code == CR_NEW_STMT_METADATA)) {
      ForgetKept(sql);  // reads what is left of its rows
      prepared_again = true;
      st = Kept(sql);
      continue;
    }
    if (ran) return st;
    // A plain statement of its own transaction that the server refused as a deadlock victim
    // (or a Galera cluster at certification, where one server would have waited) left nothing
    // behind: it runs again, as it would have after the wait. Inside a transaction the whole
    // transaction is gone, and the caller decides.
    if (code == kDeadlockError && !session_.in_transaction && attempt < kDeadlockAttempts) {
      DeadlockPause(attempt);
      continue;
    }
    // Any other refusal drops the kept statement: what it names may be missing now (a table
    // the ERP is creating again), and a new prepare finds it once it is back.
    std::string message = mysql_stmt_error(st);
    ForgetKept(sql);
    Fail(code, message.c_str());
  }
}

namespace {

// Where one result column's value lands when a row is fetched.
struct ResultSlot {
  int64_t i = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::string buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
  enum { kInt, kFloat, kTime, kBytes } how = kBytes;
};

// Integers and floating-point numbers are fetched as such, temporal values as MYSQL_TIME, the
// rest as bytes in a buffer of `room` bytes.
void BindSlot(const MYSQL_FIELD& field, ResultSlot& s, MYSQL_BIND& b, unsigned long room) {
  std::memset(&b, 0, sizeof b);
  b.is_null = &s.is_null;
  b.length = &s.length;
  b.error = &s.error;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      s.how = ResultSlot::kInt;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.i;
      b.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      s.how = ResultSlot::kFloat;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.d;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      s.how = ResultSlot::kTime;
      b.buffer_type = field.type;
      b.buffer = &s.t;
      break;
    default:
      s.how = ResultSlot::kBytes;
      s.buf.resize(room);
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = s.buf.data();
      b.buffer_length = static_cast<unsigned long>(s.buf.size());
      break;
  }
}

// The fetched value as the cell of its column's field type.
void AppendCell(Table& table, const Column& col, const MYSQL_FIELD& field, const ResultSlot& s) {
  if (s.is_null) {
    table.AppendNull();
    return;
  }
  switch (s.how) {
    case ResultSlot::kInt:
      if (col.type == FieldType::ftBoolean)
        table.AppendBool(s.i != 0);
      else
        table.AppendInt(s.i);
      break;
    case ResultSlot::kFloat:
      // A FLOAT column keeps its single-precision value, widened as the app's layer does.
      table.AppendFloat(
          field.type == MYSQL_TYPE_FLOAT ? static_cast<double>(static_cast<float>(s.d)) : s.d);
      break;
    case ResultSlot::kTime: {
      int64_t ms;
      if (FromMysqlTime(s.t, field.type, ms))
        table.AppendDateTime(ms);
      else
        table.AppendNull();
      break;
    }
    case ResultSlot::kBytes: {
      std::string_view v(s.buf.data(), std::min<size_t>(s.length, s.buf.size()));
      if (col.type == FieldType::ftFMTBcd || col.type == FieldType::ftBCD)
        table.AppendDecimal(v);
      else if (col.type == FieldType::ftBlob || col.type == FieldType::ftBytes ||
               col.type == FieldType::ftVarBytes)
        table.AppendBytes(v);
      else if (col.type == FieldType::ftBoolean)
        table.AppendBool(!v.empty() && v[0] != 0);
      else if (col.type == FieldType::ftLargeint && field.type == MYSQL_TYPE_BIT) {
        int64_t bits = 0;
        for (unsigned char c : v) bits = (bits << 8) | c;
        table.AppendInt(bits);
      } else
        table.AppendText(v);
      break;
    }
  }
}

// Reads a statement's rows into a table, a row a call: its columns described, and a slot bound
// for each, whose values read as bytes land in a buffer of `room(column)` bytes.
class RowReader {
 public:
  RowReader(MYSQL_RES* meta, Table& table, unsigned long (*room)(const MYSQL_FIELD&))
      : table_(table),
        fields_(mysql_fetch_fields(meta)),
        slots_(mysql_num_fields(meta)),
        out_(slots_.size()) {
    for (size_t k = 0; k < slots_.size(); ++k) {
      table_.AddColumn(DescribeColumn(fields_[k]));
      BindSlot(fields_[k], slots_[k], out_[k], room(fields_[k]));
    }
  }
  // False on failure, with the error on the statement.
  bool Bind(MYSQL_STMT* st) { return mysql_stmt_bind_result(st, out_.data()) == 0; }
  // 1: a row appended; 0: no more rows; -1: failed, with the error on the statement.
  int Next(MYSQL_STMT* st) {
    int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) return 0;
    if (rc == 1) return -1;
    for (size_t k = 0; k < slots_.size(); ++k)
      AppendCell(table_, table_.Columns()[k], fields_[k], slots_[k]);
    return 1;
  }
  // The longest row of stored rows, counting the values read as bytes.
  uint64_t WidestStoredRow() const {
    uint64_t widest = 0;
    for (size_t k = 0; k < slots_.size(); ++k)
      if (slots_[k].how == ResultSlot::kBytes) widest += fields_[k].max_length;
    return widest;
  }

 private:
  Table& table_;
  MYSQL_FIELD* fields_;
  std::vector<ResultSlot> slots_;
  std::vector<MYSQL_BIND> out_;
};

}  // namespace

// A statement that ran: a kept one gives its result back for the next execute, another closes.
class Connection::Ran {
 public:
  Ran(Connection& c, std::string_view sql, const std::vector<Param>& params)
      : st_(c.Run(sql, params, kept_)) {}
  ~Ran() {
    if (kept_)
      mysql_stmt_free_result(st_);
    else
      mysql_stmt_close(st_);
  }
  Ran(const Ran&) = delete;
  Ran& operator=(const Ran&) = delete;
  MYSQL_STMT* get() const { return st_; }

 private:
  bool kept_ = false;
  MYSQL_STMT* st_;
};

Table Connection::Query(std::string_view sql, const std::vector<Param>& params) {
  Ran st(*this, sql, params);
  std::unique_ptr<MYSQL_RES, MetaFree> meta(mysql_stmt_result_metadata(st.get()));
  if (!meta) return Table();
  return Stored(st.get(), meta.get());
}

Table Connection::Stored(MYSQL_STMT* st, MYSQL_RES* meta) {
  auto fail = [&]() { Fail(mysql_stmt_errno(st), mysql_stmt_error(st)); };
  Table table;
  my_bool update_max = 1;
  mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_store_result(st) != 0) fail();
  RowReader rows(meta, table, [](const MYSQL_FIELD& f) { return f.max_length + 1; });
  if (!rows.Bind(st)) fail();
  // The longest value of each column bounds the texts' size; past a cap the storage grows.
  const uint64_t count = mysql_stmt_num_rows(st), widest = rows.WidestStoredRow();
  const uint64_t bound = widest && count > kReserveCap / widest ? kReserveCap : count * widest;
  table.Reserve(static_cast<size_t>(count), static_cast<size_t>(bound));
  while (int rc = rows.Next(st))
    if (rc < 0) fail();
  return table;
}

void Connection::QueryInParts(std::string_view sql, const std::vector<Param>& params,
                              size_t part_rows, const std::function<void(const Table&)>& each) {
  Ran st(*this, sql, params);
  auto fail = [&]() { Fail(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get())); };
  Table part;
  std::unique_ptr<MYSQL_RES, MetaFree> meta(mysql_stmt_result_metadata(st.get()));
  if (!meta) return each(part);

  // Rows are read as they arrive (no stored result), each value into a buffer of its column's
  // declared length. A column that may hold more than kRoomCap (long texts and blobs) makes the
  // statement's rows be stored and handed over as one part instead.
  constexpr unsigned long kRoomCap = 64 << 10;
  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  for (unsigned k = 0; k < n; ++k)
    if (fields[k].length > kRoomCap) return each(Stored(st.get(), meta.get()));
  RowReader rows(meta.get(), part, [](const MYSQL_FIELD& f) { return f.length + 1; });
  if (!rows.Bind(st.get())) fail();
  while (int rc = rows.Next(st.get())) {
    if (rc < 0) fail();
    if (part.RowCount() < part_rows) continue;
    try {
      each(part);
    } catch (...) {
      // Rows of the statement may still be on their way: the link is out of step.
      session_.broken = true;
      throw;
    }
    part.ClearRows();
  }
  each(part);
}

ExecResult Connection::Execute(std::string_view sql, const std::vector<Param>& params) {
  // MySQL prepares fewer kinds of statement than MariaDB (not USE, for one); one without
  // values it refuses to prepare runs as plain text.
  if (params.empty() && !server_.mariadb) {
    try {
      return ExecutePrepared(sql, params);
    } catch (const DbError& e) {
      if (e.Code() != kUnsupportedInPreparedStatement) throw;
    }
    Simple(sql);
    ExecResult r;
    r.affected_rows = mysql_affected_rows(mysql_);
    if (r.affected_rows == static_cast<uint64_t>(-1)) r.affected_rows = 0;
    r.insert_id = mysql_insert_id(mysql_);
    return r;
  }
  return ExecutePrepared(sql, params);
}

ExecResult Connection::ExecutePrepared(std::string_view sql, const std::vector<Param>& params) {
  Ran st(*this, sql, params);
  auto fail = [&]() { Fail(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get())); };
  ExecResult r;
  r.affected_rows = mysql_stmt_affected_rows(st.get());
  r.insert_id = mysql_stmt_insert_id(st.get());
  // A procedure call may leave result sets behind; they are read and dropped.
  while (true) {
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(st.get())) {
      mysql_free_result(meta);
      mysql_stmt_free_result(st.get());
    }
    if (!mysql_stmt_more_results(st.get())) break;
    if (mysql_stmt_next_result(st.get()) > 0) fail();
  }
  if (r.affected_rows == static_cast<uint64_t>(-1)) r.affected_rows = 0;
  return r;
}

namespace {

// One parameter's values for every row of a batch, as the bulk binding reads them.
struct ColumnArrays {
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<const char*> ptrs;
  std::vector<unsigned long> lengths;
  std::vector<MYSQL_TIME> times;
  std::vector<MYSQL_TIME*> time_ptrs;  // temporal values travel as pointers, like strings
  std::vector<char> indicators;
};

// Binds parameter `c` of every row as one array; the first value that is not null gives the
// column's kind, and every other value must be of that kind or null.
void BindColumn(const std::vector<std::vector<Param>>& rows, size_t c, ColumnArrays& a,
                MYSQL_BIND& b) {
  const size_t n = rows.size();
  Param::Kind kind = Param::Kind::kNull;
  for (const auto& row : rows)
    if (row[c].kind != Param::Kind::kNull) {
      kind = row[c].kind;
      break;
    }
  a.indicators.assign(n, STMT_INDICATOR_NONE);
  std::memset(&b, 0, sizeof b);
  b.u.indicator = a.indicators.data();
  // A column of nulls only travels as text.
  b.buffer_type = kind == Param::Kind::kNull ? MYSQL_TYPE_STRING : BufferType(kind);
  switch (kind) {
    case Param::Kind::kNull:
    case Param::Kind::kText:
    case Param::Kind::kBytes:
      a.ptrs.assign(n, "");
      a.lengths.assign(n, 0);
      b.buffer = a.ptrs.data();
      b.length = a.lengths.data();
      break;
    case Param::Kind::kInt:
      a.ints.assign(n, 0);
      b.buffer = a.ints.data();
      break;
    case Param::Kind::kFloat:
      a.doubles.assign(n, 0);
      b.buffer = a.doubles.data();
      break;
    case Param::Kind::kDate:
    case Param::Kind::kTime:
    case Param::Kind::kDateTime:
      a.times.assign(n, MYSQL_TIME{});
      a.time_ptrs.resize(n);
      for (size_t r = 0; r < n; ++r) a.time_ptrs[r] = &a.times[r];
      b.buffer = a.time_ptrs.data();
      break;
  }
  for (size_t r = 0; r < n; ++r) {
    const Param& p = rows[r][c];
    if (p.kind == Param::Kind::kNull) {
      a.indicators[r] = STMT_INDICATOR_NULL;
      continue;
    }
    if (p.kind != kind) throw DbError("Batch rows differ in their parameter kinds", 0, false);
    switch (kind) {
      case Param::Kind::kText:
      case Param::Kind::kBytes:
        a.ptrs[r] = p.s.data();
        a.lengths[r] = p.s.size();
        break;
      case Param::Kind::kInt:
        a.ints[r] = p.i;
        break;
      case Param::Kind::kFloat:
        a.doubles[r] = p.d;
        break;
      case Param::Kind::kDate:
      case Param::Kind::kTime:
      case Param::Kind::kDateTime:
        a.times[r] = ToMysqlTime(p);
        break;
      case Param::Kind::kNull:
        break;
    }
  }
}

}  // namespace

uint64_t Connection::ExecuteBatch(std::string_view sql,
                                  const std::vector<std::vector<Param>>& rows) {
  if (rows.empty()) return 0;
  CheckUsable();
  StmtPtr st(mysql_stmt_init(mysql_));
  if (!st) Fail(mysql_errno(mysql_), mysql_error(mysql_));
  auto fail = [&]() { Fail(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get())); };
  if (mysql_stmt_prepare(st.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) fail();

  const size_t n = rows.size();
  const size_t cols = rows.front().size();
  for (const auto& row : rows)
    if (row.size() != cols) throw DbError("Batch rows differ in their parameters", 0, false);

  if (!server_.bulk) {
    uint64_t total = 0;
    for (const auto& row : rows) {
      BoundParams bound(row);
      if (cols && mysql_stmt_bind_param(st.get(), bound.binds.data()) != 0) fail();
      if (mysql_stmt_execute(st.get()) != 0) fail();
      total += mysql_stmt_affected_rows(st.get());
    }
    return total;
  }

  std::vector<ColumnArrays> arrays(cols);
  std::vector<MYSQL_BIND> binds(cols);
  for (size_t c = 0; c < cols; ++c) BindColumn(rows, c, arrays[c], binds[c]);
  unsigned int size = static_cast<unsigned int>(n);
  if (mysql_stmt_attr_set(st.get(), STMT_ATTR_ARRAY_SIZE, &size) != 0) fail();
  if (cols && mysql_stmt_bind_param(st.get(), binds.data()) != 0) fail();
  // All rows are one statement: refused as a deadlock victim outside a transaction (on a
  // cluster, at certification), it left nothing behind and runs again, as a kept one does.
  for (int attempt = 1; mysql_stmt_execute(st.get()) != 0; ++attempt) {
    if (mysql_stmt_errno(st.get()) != kDeadlockError || session_.in_transaction ||
        attempt >= kDeadlockAttempts)
      fail();
    DeadlockPause(attempt);
  }
  return mysql_stmt_affected_rows(st.get());
}

}  // namespace orvane::db
