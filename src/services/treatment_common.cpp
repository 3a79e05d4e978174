// The per-treatment lock, fixed-point money and column texts of the treatment handlers.
#include "services/treatment_common.hpp"

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "rest/errors.hpp"
#include "rest/protocol/regional.hpp"

namespace orvane::services {
namespace {

constexpr int64_t kDayMs = 86400000;
constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT

int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// q = n / d rounded with ties to even (d > 0).
template <typename T>
T DivideHalfEven(T n, T d) {
  T q = n / d, r = n % d;
  if (r < 0) r = -r;
  T twice = r * 2;
  bool away = twice > d || (twice == d && q % 2 != 0);
  if (away) q += n < 0 ? -1 : 1;
  return q;
}

// Locks the treatment's row for the transaction, waiting no longer than the treatment wait.
// MariaDB sets the wait for this one statement; MySQL has no such form, so there the session's
// wait is set around it (the session is reset before its connection serves another request).
db::Table ClaimTreatmentRow(db::Connection& conn, const db::Param& code) {
  constexpr const char* kClaim = "select obs from cadtratamento where codigo = ? for update";
  if (conn.MariaDb())
    return conn.Query(fmt::format("set statement innodb_lock_wait_timeout = {} for {}",
                                  kTreatmentWaitSeconds, kClaim),
                      {code});
  conn.Execute(fmt::format("set session innodb_lock_wait_timeout = {}", kTreatmentWaitSeconds));
  db::Table row = conn.Query(kClaim, {code});
  conn.Execute("set session innodb_lock_wait_timeout = default");
  return row;
}

}  // namespace

void WithTreatment(db::Connection& conn, int64_t treatment, const std::function<void()>& body) {
  const db::Param code = db::Param::Int(treatment);
  for (int attempt = 1;; ++attempt) {
    try {
      // A cluster node makes a read outside a transaction wait for every write committed before
      // it (wsrep_sync_wait); a transaction's own reads need not. So the row is read once here,
      // and the claim below then finds what another node has just written.
      conn.Query("select codigo from cadtratamento where codigo = ?", {code});
      db::Transaction tx(conn);
      db::Table row;
      try {
        row = ClaimTreatmentRow(conn, code);
      } catch (const db::DbError& e) {
        if (e.Code() != kLockWaitTimeout) throw;
        throw rest::RestError(
            fmt::format("Tratamento {} em uso por outra operação; tente novamente.", treatment));
      }
      if (row.RowCount() > 0) {
        // A change a cluster certifies needs the row to differ, if only until the next statement.
        db::Param before = row.IsNull(0, 0) ? db::Param::Null() : db::Param::Text(row.AsText(0, 0));
        db::Param other = row.IsNull(0, 0) ? db::Param::Text("") : db::Param::Null();
        conn.Execute("update cadtratamento set obs = ? where codigo = ?", {other, code});
        conn.Execute("update cadtratamento set obs = ? where codigo = ?", {before, code});
      }
      // Any other failure keeps what came before it, as statements committed one by one would:
      // the failed statement itself wrote nothing.
      std::exception_ptr failed;
      try {
        body();
      } catch (const db::DbError& e) {
        if (db::EndedTransaction(e)) throw;
        failed = std::current_exception();
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
      tx.Commit();
      if (failed) std::rethrow_exception(failed);
      return;
    } catch (const db::DbError& e) {
      if (!db::RunAgain(e, attempt)) throw;
    }
  }
}

void RequireTreatment(db::Connection& conn, int64_t treatment) {
  if (conn.Query("select codigo from cadtratamento where codigo = ?", {db::Param::Int(treatment)})
          .RowCount() == 0)
    throw rest::RestError(fmt::format("Tratamento {} não encontrado.", treatment));
}

db::Param CodeParam(std::string_view text) {
  return db::Param::Int(rest::ParseInt32(text));
}

int64_t DecimalToCurrency(std::string_view text) {
  auto fail = [&]() -> int64_t {
    throw rest::ConversionError(fmt::format("'{}' is not a valid BCD value", text));
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  __int128 units = 0;
  int int_digits = 0, frac_digits = 0;
  bool sticky = false;  // a non-zero digit beyond the fifth decimal
  int fifth = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++int_digits) {
    units = units * 10 + (text[i] - '0');
    if (units > static_cast<__int128>(INT64_MAX)) return fail();
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++frac_digits) {
      int d = text[i] - '0';
      if (frac_digits < 4)
        units = units * 10 + d;
      else if (frac_digits == 4)
        fifth = d;
      else if (d != 0)
        sticky = true;
    }
  }
  if (i != text.size() || int_digits + frac_digits == 0) return fail();
  for (int k = frac_digits; k < 4; ++k) units *= 10;
  bool up = fifth > 5 || (fifth == 5 && (sticky || units % 2 != 0));
  if (up) ++units;
  if (units > static_cast<__int128>(INT64_MAX)) return fail();
  auto v = static_cast<int64_t>(units);
  return negative ? -v : v;
}

int64_t CellCurrency(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return 0;
    case db::CellKind::kInt:
    case db::CellKind::kBool:
      return t.AsInt(row, col) * 10000;
    case db::CellKind::kFloat:
      return rest::DoubleToCurrency(t.AsFloat(row, col));
    default:
      return DecimalToCurrency(t.Slice(row, col));
  }
}

int64_t RoundCurrency(int64_t value, int decimals) {
  int64_t unit = Pow10(4 - decimals);
  return DivideHalfEven<int64_t>(value, unit) * unit;
}

int64_t Commission(int64_t value, int64_t percent) {
  // value/1e4 × percent/1e4 ÷ 100 in hundredths is value × percent ÷ 1e8.
  __int128 hundredths = DivideHalfEven<__int128>(static_cast<__int128>(value) * percent, 100000000);
  __int128 result = hundredths * 100;
  if (result > INT64_MAX || result < INT64_MIN)
    throw rest::ConversionError("commission out of range");
  return static_cast<int64_t>(result);
}

std::string CurrencyDecimalText(int64_t value) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return fmt::format("{}{}.{:04}", value < 0 ? "-" : "", magnitude / 10000, magnitude % 10000);
}

std::string CurrencyRegionalText(int64_t value) {
  return rest::FormatRegionalFloat(rest::CurrencyToDouble(value));
}

std::string BindText(const db::Table& t, size_t row, int col) {
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return {};
    case db::CellKind::kDateTime: {
      auto p = rest::DecodeDateTime(db::EpochMsToDayCount(t.AsEpochMs(row, col)));
      if (t.Columns()[col].type == db::FieldType::ftTime)
        return fmt::format("{:02}:{:02}:{:02}", p.hour, p.minute, p.second);
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour,
                         p.minute, p.second);
    }
    default:
      return t.AsText(row, col);
  }
}

std::optional<std::string> ShownText(const db::Table& t, size_t row, int col) {
  const auto& r = rest::ServerRegional();
  switch (t.Kind(row, col)) {
    case db::CellKind::kNull:
      return std::nullopt;
    case db::CellKind::kDecimal:
    case db::CellKind::kFloat:
      return rest::FormatRegionalFloat(t.AsFloat(row, col));
    case db::CellKind::kDateTime: {
      int64_t ms = t.AsEpochMs(row, col);
      auto p = rest::DecodeDateTime(db::EpochMsToDayCount(ms));
      std::string time = fmt::format("{:02}{}{:02}{}{:02}", p.hour, r.time_separator, p.minute,
                                     r.time_separator, p.second);
      db::FieldType type = t.Columns()[col].type;
      if (type == db::FieldType::ftTime) return time;
      std::string date = fmt::format("{:02}{}{:02}{}{:04}", p.day, r.date_separator, p.month,
                                     r.date_separator, p.year);
      if (type == db::FieldType::ftDate || ((ms % kDayMs) + kDayMs) % kDayMs == 0) return date;
      return date + " " + time;
    }
    default:
      return t.AsText(row, col);
  }
}

int RequireColumn(const db::Table& t, std::string_view column, std::string_view table_name) {
  int c = t.ColumnIndex(column);
  if (c < 0) throw rest::RestError(fmt::format("{}: Field '{}' not found", table_name, column));
  return c;
}

std::string FirstBindText(const db::Table& t, std::string_view column) {
  int c = RequireColumn(t, column, "query");
  return t.RowCount() == 0 ? std::string() : BindText(t, 0, c);
}

}  // namespace orvane::services
