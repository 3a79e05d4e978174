// What the check that a kept statement's table or view kept its shape adds to a query: one
// /getClientes?cod=N read through db::Connection (a kept prepared statement, one execute) beside
// db::ColumnsRenamed alone over that statement's columns, on the database named by
// ORVANE_TEST_DB_ENV (an env file of scripts/db or scripts/mysql).
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "test_db.hpp"

using namespace orvane;

namespace {

constexpr const char* kByCode = "select * from cliente where CLI_COD = ?";

// Columns copied out of the client library, strings and all, so that they outlive the statement
// and the two arrays compared sit apart in memory as the server's do.
class Columns {
 public:
  Columns(const MYSQL_FIELD* fields, unsigned count) : fields_(fields, fields + count) {
    for (MYSQL_FIELD& f : fields_) {
      for (char** text : {&f.name, &f.org_name, &f.table, &f.org_table, &f.db, &f.catalog})
        *text = *text ? texts_.emplace_back(*text).data() : nullptr;
      f.def = nullptr;
      f.extension = nullptr;
    }
  }
  // Moving keeps the texts where they are; a copy would point into the original's.
  Columns(const Columns&) = delete;
  Columns(Columns&&) = default;
  const MYSQL_FIELD* data() const { return fields_.data(); }
  unsigned size() const { return static_cast<unsigned>(fields_.size()); }

 private:
  std::vector<MYSQL_FIELD> fields_;
  std::deque<std::string> texts_;  // a deque: adding one never moves the others
};

struct Described {
  Columns now, kept;
};

// The two descriptions the server compares after an execute of the kept statement: the one the
// execute brought (the connection's) and the one of the statement as prepared.
Described DescribeByCode(const db::ConnectionSettings& s) {
  std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql.get(), MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(mysql.get(), s.host.c_str(), s.user.c_str(), s.password.c_str(),
                          s.database.c_str(), static_cast<unsigned>(s.port), nullptr, 0))
    throw std::runtime_error(mysql_error(mysql.get()));
  std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> st(mysql_stmt_init(mysql.get()),
                                                              &mysql_stmt_close);
  long long code = 1;
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_LONGLONG;
  bind.buffer = &code;
  if (mysql_stmt_prepare(st.get(), kByCode, std::char_traits<char>::length(kByCode)) != 0 ||
      mysql_stmt_bind_param(st.get(), &bind) != 0 || mysql_stmt_execute(st.get()) != 0)
    throw std::runtime_error(mysql_stmt_error(st.get()));
  const unsigned count = mysql_stmt_field_count(st.get());
  Described d{Columns(mysql->fields, count), Columns(st->fields, count)};
  mysql_stmt_store_result(st.get());
  return d;
}

void BM_KeptQuery(benchmark::State& state) {
  db::Connection c;
  c.Open(test::TestDatabase());
  const int64_t clients = c.Query("select max(codcli) from cadcliente").AsInt(0, 0);
  c.Query(kByCode, {db::Param::Int(1)});  // prepared here, then kept
  int64_t code = 1;
  for (auto _ : state) {
    db::Table row = c.Query(kByCode, {db::Param::Int(code)});
    benchmark::DoNotOptimize(row);
    code = code % clients + 1;
  }
  state.SetLabel(c.ServerVersion());
}
BENCHMARK(BM_KeptQuery)->UseRealTime();

void BM_ShapeCheck(benchmark::State& state) {
  const Described d = DescribeByCode(test::TestDatabase());
  if (db::ColumnsRenamed(d.now.data(), d.kept.data(), d.now.size()))
    state.SkipWithError("the two descriptions differ: the check would prepare again");
  for (auto _ : state) {
    bool renamed = db::ColumnsRenamed(d.now.data(), d.kept.data(), d.now.size());
    benchmark::DoNotOptimize(renamed);
  }
  state.SetLabel(std::to_string(d.now.size()) + " columns");
}
BENCHMARK(BM_ShapeCheck);

}  // namespace
