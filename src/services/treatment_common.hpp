// What the treatment and agenda handlers share: the per-treatment lock, fixed-point money read
// from database decimals, and the texts of a fetched column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/table.hpp"

namespace orvane::services {

// Calls that renumber, total or bill one treatment run one at a time: a MariaDB user lock named
// after the treatment, held on the module's connection from the first statement of such a call
// to its last, and released on every way out. A pooled connection is only reset when it is
// handed out again, so the release cannot be left to the pool.
class TreatmentLock {
 public:
  // Throws rest::RestError when the lock is not had within kWaitSeconds.
  TreatmentLock(db::Connection& conn, int64_t treatment);
  ~TreatmentLock();
  TreatmentLock(const TreatmentLock&) = delete;
  TreatmentLock& operator=(const TreatmentLock&) = delete;

  static constexpr int kWaitSeconds = 20;
  static std::string Name(int64_t treatment);

 private:
  db::Connection& conn_;
  std::string name_;
};

// Fails with "Tratamento <n> não encontrado." when no treatment has that code.
void RequireTreatment(db::Connection& conn, int64_t treatment);

// A code as the statements bind it: a text that does not read as an integer (the empty text
// included) fails with the conversion error before the statement runs.
db::Param CodeParam(std::string_view text);

// An exact decimal text ("-12.345678", as the database gives decimals) in ten-thousandths,
// rounded at the fourth decimal with ties to even. Throws rest::ConversionError otherwise.
int64_t DecimalToCurrency(std::string_view text);
// A cell in ten-thousandths, null counting as 0.
int64_t CellCurrency(const db::Table& t, size_t row, int col);
// Rounds ten-thousandths to `decimals` (0 to 4) with ties to even.
int64_t RoundCurrency(int64_t value, int decimals);
// value × percent ÷ 100, both in ten-thousandths, rounded to two decimals with ties to even.
int64_t Commission(int64_t value, int64_t percent);
// "150.5000"-style text for binding to a DECIMAL column.
std::string CurrencyDecimalText(int64_t value);
// The server's general number form with its regional decimal separator ("150,5").
std::string CurrencyRegionalText(int64_t value);

// The column's text in the form a statement binds it: integers in digits, decimals as the
// database's exact digits, texts as they are; null gives the empty text, which an INT, DECIMAL
// or DATE column then refuses.
std::string BindText(const db::Table& t, size_t row, int col);
// The column's text as the business system shows it: decimals in the server's general number
// form with the regional separator, dates dd/mm/yyyy, times hh:nn:ss; null gives nullopt.
std::optional<std::string> ShownText(const db::Table& t, size_t row, int col);

// The first row's value of a named column as BindText gives it; the empty text when the table
// has no row (the missing column is a programming error and throws).
std::string FirstBindText(const db::Table& t, std::string_view column);
int RequireColumn(const db::Table& t, std::string_view column, std::string_view table_name);

}  // namespace orvane::services
