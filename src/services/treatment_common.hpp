// What the treatment and agenda handlers share: the per-treatment lock, fixed-point money read
// from database decimals, and the texts of a fetched column.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/table.hpp"

namespace orvane::services {

// Calls that renumber, total or bill one treatment run one at a time, also where several
// servers share a Galera cluster: `body` runs in one transaction that first claims the
// treatment's row. The claim locks the row, so that a second call on the same database node
// waits (up to kTreatmentWaitSeconds, then fails with "Tratamento <n> em uso por outra operação;
// tente novamente."), and changes it and puts it back, so that a cluster, which shares no lock
// between nodes, refuses one of two such calls committed on two nodes at once. A refused call
// runs again from the start (db::RunAgain) and then sees what the other wrote: `body` takes
// whatever it writes from what it reads inside. Any other failure of `body` is thrown after what
// came before it is committed, as statements committed one by one would leave it. A treatment
// that does not exist is not claimed.
void WithTreatment(db::Connection& conn, int64_t treatment, const std::function<void()>& body);
constexpr int kTreatmentWaitSeconds = 20;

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
