// The database layer against a real MariaDB: types and metadata, bound values, batches,
// transactions and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "db/connection.hpp"
#include "db/connection_pool.hpp"
#include "db/transaction.hpp"
#include "http_client.hpp"
#include "rest/protocol/regional.hpp"
#include "test_db.hpp"

using namespace orvane;
using db::FieldType;
using db::Param;

namespace {

// The numbers 1 to n as rows of a column `seq` (MariaDB's sequence tables, portably).
std::string Numbers(int n) {
  return "(with recursive s (seq) as (select 1 union all select seq + 1 from s where seq < " +
         std::to_string(n) + ") select seq from s) as numbers";
}

class DbLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.Open(test::TestDatabase());
    conn_.Execute("create database if not exists scratch");
    conn_.Execute("use scratch");
  }
  // A fresh table for this test, named after it so that parallel tests never meet.
  std::string Table(const std::string& columns) {
    std::string name =
        std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conn_.Execute("drop table if exists " + name);
    conn_.Execute("create table " + name + " (" + columns + ")");
    return name;
  }
  db::Connection conn_;
};

TEST_F(DbLayer, ColumnTypesAndMetadata) {
  std::string t = Table(
      "id int auto_increment primary key, d decimal(15,2) not null, f double, s varchar(40), "
      "c char(2), m text, b blob, dt date, tm time, ts datetime, sm smallint, big bigint, "
      "ti tinyint");
  conn_.Execute("insert into " + t +
                    " (d, f, s, c, m, b, dt, tm, ts, sm, big, ti) values (?,?,?,?,?,?,?,?,?,?,?,?)",
                {Param::Decimal("1234.56"), Param::Float(0.25), Param::Text("São José"),
                 Param::Text("SP"), Param::Text("memo"), Param::Bytes(std::string("\0\1", 2)),
                 Param::Date(db::DayCountToEpochMs(rest::EncodeDateTime(2024, 2, 7))),
                 Param::Time(db::DayCountToEpochMs(rest::EncodeDateTime(1899, 12, 30, 10, 30))),
                 Param::DateTime(db::DayCountToEpochMs(rest::EncodeDateTime(2024, 2, 7, 12, 0, 1))),
                 Param::Int(-5), Param::Int(1LL << 40), Param::Int(7)});
  conn_.Execute("insert into " + t + " (d) values (0)");
  db::Table r = conn_.Query("select * from " + t + " order by id");
  ASSERT_EQ(r.RowCount(), 2u);
  struct Expect {
    const char* name;
    FieldType type;
    int size, precision;
  } expected[] = {{"id", FieldType::ftAutoInc, 0, 0},  {"d", FieldType::ftFMTBcd, 15, 2},
                  {"f", FieldType::ftFloat, 15, 0},    {"s", FieldType::ftString, 40, 0},
                  {"c", FieldType::ftFixedChar, 2, 0}, {"m", FieldType::ftMemo, 0, 0},
                  {"b", FieldType::ftBlob, 0, 0},      {"dt", FieldType::ftDate, 0, 0},
                  {"tm", FieldType::ftTime, 0, 0},     {"ts", FieldType::ftDateTime, 0, 0},
                  {"sm", FieldType::ftSmallint, 0, 0}, {"big", FieldType::ftLargeint, 0, 0},
                  {"ti", FieldType::ftShortint, 0, 0}};
  ASSERT_EQ(r.ColumnCount(), 13);
  for (int i = 0; i < 13; ++i) {
    const db::Column& c = r.Columns()[static_cast<size_t>(i)];
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.type, expected[i].type) << c.name;
    EXPECT_EQ(c.size, expected[i].size) << c.name;
    EXPECT_EQ(c.precision, expected[i].precision) << c.name;
  }
  EXPECT_TRUE(r.Columns()[0].in_key);
  EXPECT_TRUE(r.Columns()[0].auto_inc);
  EXPECT_FALSE(r.Columns()[0].required);
  EXPECT_TRUE(r.Columns()[1].required);
  EXPECT_FALSE(r.Columns()[2].required);

  EXPECT_EQ(r.Slice(0, 1), "1234.56");
  EXPECT_EQ(r.AsFloat(0, 2), 0.25);
  EXPECT_EQ(r.Slice(0, 3), "São José");
  EXPECT_EQ(r.Slice(0, 6), std::string("\0\1", 2));
  EXPECT_EQ(r.AsEpochMs(0, 7) / 1000, 1707264000);
  EXPECT_EQ(r.AsEpochMs(0, 8) / 1000, -2209123800);
  EXPECT_EQ(r.AsEpochMs(0, 9) / 1000, 1707307201);
  EXPECT_EQ(r.AsInt(0, 10), -5);
  EXPECT_EQ(r.AsInt(0, 11), 1LL << 40);
  for (int i = 2; i < 13; ++i) EXPECT_TRUE(r.IsNull(1, i)) << i;
}

TEST_F(DbLayer, RowsInPartsAreTheRowsOfOneQuery) {
  std::string t =
      Table("id int primary key, name varchar(20), body varchar(3000), at date, notes mediumtext");
  conn_.Execute("insert into " + t +
                " select seq, if(seq % 7 = 0, null, concat('nome ', seq)), "
                "if(seq = 300, repeat('é', 3000), repeat('y', seq % 50)), "
                "date '2024-02-07' + interval seq day, if(seq = 9, repeat('z', 100000), 'n') "
                "from " +
                Numbers(600));
  // Parts as the rows come; with a column that may hold megabytes, one part of stored rows.
  for (const char* columns : {"id, name, body, at", "id, name, body, notes"}) {
    SCOPED_TRACE(columns);
    const std::string sql =
        std::string("select ") + columns + " from " + t + " where id > ? order by id";
    db::Table whole = conn_.Query(sql, {Param::Int(0)});
    const bool streamed = std::string(columns).find("notes") == std::string::npos;
    for (int round = 0; round < 2; ++round) {  // the second time from the kept statement
      std::vector<size_t> sizes;
      size_t row = 0;
      conn_.QueryInParts(sql, {Param::Int(0)}, 256, [&](const db::Table& part) {
        sizes.push_back(part.RowCount());
        ASSERT_EQ(part.Columns().size(), whole.Columns().size());
        for (size_t r = 0; r < part.RowCount(); ++r, ++row)
          for (int c = 0; c < 4; ++c) ASSERT_EQ(part.AsText(r, c), whole.AsText(row, c)) << row;
      });
      const std::vector<size_t> expected =
          streamed ? std::vector<size_t>{256, 256, 88} : std::vector<size_t>{600};
      EXPECT_EQ(sizes, expected);
      EXPECT_EQ(row, 600u);
    }
  }
  // No rows: one call, with the columns.
  const std::string sql = "select id, name, body, at from " + t + " where id > ? order by id";
  int calls = 0;
  conn_.QueryInParts(sql, {Param::Int(1000)}, 256, [&](const db::Table& part) {
    ++calls;
    EXPECT_EQ(part.RowCount(), 0u);
    EXPECT_EQ(part.Columns().size(), 4u);
  });
  EXPECT_EQ(calls, 1);
  // A part refused half-way leaves the connection out of step: it is not used again.
  EXPECT_THROW(conn_.QueryInParts(sql, {Param::Int(0)}, 256,
                                  [](const db::Table&) { throw std::runtime_error("refused"); }),
               std::runtime_error);
  EXPECT_TRUE(conn_.Broken());
  conn_.Open(test::TestDatabase());
}

TEST_F(DbLayer, BoundTextIsNeverSql) {
  std::string t = Table("s varchar(100)");
  const std::string nasty = "x'); drop table " + t + "; -- \\ \" ´";
  conn_.Execute("insert into " + t + " values (?)", {Param::Text(nasty)});
  db::Table r = conn_.Query("select s from " + t + " where s = ?", {Param::Text(nasty)});
  ASSERT_EQ(r.RowCount(), 1u);
  EXPECT_EQ(r.Slice(0, 0), nasty);
}

TEST_F(DbLayer, BatchInsertOfAThousandRowsWithNulls) {
  std::string t =
      Table("id int auto_increment primary key, n int, s varchar(20), v decimal(15,4), d date");
  std::vector<std::vector<Param>> rows;
  for (int i = 0; i < 1000; ++i)
    rows.push_back(
        {i % 7 == 0 ? Param::Null() : Param::Int(i), Param::Text("item " + std::to_string(i)),
         Param::Decimal(std::to_string(i) + ".1250"), i % 5 == 0 ? Param::Null() : Param::Date(0)});
  EXPECT_EQ(conn_.ExecuteBatch("insert into " + t + " (n, s, v, d) values (?,?,?,?)", rows), 1000u);
  db::Table r = conn_.Query("select count(*), count(n), sum(v), count(d) from " + t);
  EXPECT_EQ(r.AsInt(0, 0), 1000);
  EXPECT_EQ(r.AsInt(0, 1), 1000 - 143);
  EXPECT_EQ(r.Slice(0, 2), "499625.0000");
  EXPECT_EQ(r.AsInt(0, 3), 800);
}

TEST_F(DbLayer, TransactionsAndInsertIds) {
  std::string t = Table("id int auto_increment primary key, s varchar(10)");
  auto first = conn_.Execute("insert into " + t + " (s) values ('a')");
  EXPECT_EQ(first.affected_rows, 1u);
  EXPECT_GT(first.insert_id, 0u);
  conn_.Begin();
  conn_.Execute("insert into " + t + " (s) values ('b')");
  conn_.Rollback();
  conn_.Begin();
  conn_.Execute("insert into " + t + " (s) values ('c')");
  conn_.Commit();
  db::Table r = conn_.Query("select group_concat(s order by id) from " + t);
  EXPECT_EQ(r.Slice(0, 0), "a,c");
}

// A transaction stores its statements only when committed: leaving its scope by an error, or
// without a commit, rolls them back.
TEST_F(DbLayer, TransactionRollsBackUnlessCommitted) {
  struct Case {
    bool commit, throws;
    const char* kept;
  };
  for (const Case& c : {Case{true, false, "x"}, Case{false, false, ""}, Case{true, true, ""}}) {
    std::string t = Table("s varchar(10)");
    try {
      db::Transaction tx(conn_);
      conn_.Execute("insert into " + t + " (s) values ('x')");
      if (c.throws) throw std::runtime_error("half-way");
      if (c.commit) tx.Commit();
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(conn_.Query("select ifnull(group_concat(s), '') from " + t).Slice(0, 0), c.kept)
        << "commit " << c.commit << ", throws " << c.throws;
  }
}

// A statement of its own that the server picks as a deadlock victim (or a Galera cluster
// refuses at certification) runs again once the other side is through, as after a wait; inside
// a transaction the refusal goes to the caller, whose whole transaction is gone.
TEST_F(DbLayer, AStatementOfItsOwnChosenAsVictimRunsAgain) {
  // The table is named after the test: a name with "lock" in it would make its statements ones
  // that are neither kept nor run again.
  std::string t = Table("id int primary key, v int not null");
  conn_.Execute("insert into " + t + " select seq, 0 from " + Numbers(200));
  db::ConnectionSettings settings = test::TestDatabase();
  settings.database = "scratch";
  enum Mode { kOnItsOwn, kInATransaction, kInATransactionRunAgain };
  for (Mode mode : {kOnItsOwn, kInATransaction, kInATransactionRunAgain}) {
    SCOPED_TRACE(mode);
    db::Connection heavy, victim;
    heavy.Open(settings);
    victim.Open(settings);
    const int64_t victim_id = victim.Query("select connection_id()").AsInt(0, 0);
    // The heavier side holds row 1 and many more, so that the server takes the other as victim.
    heavy.Begin();
    heavy.Execute("update " + t + " set v = v + 1 where id >= 3");
    heavy.Execute("update " + t + " set v = v + 1 where id = ?", {Param::Int(1)});
    // Takes row 2, then waits for row 1.
    auto update = [&] {
      victim.Execute("update " + t + " set v = v + 1 where id in (?, ?) order by id desc",
                     {Param::Int(1), Param::Int(2)});
    };
    int runs = 0;
    auto waiting = std::async(std::launch::async, [&] {
      if (mode == kOnItsOwn) return update();
      if (mode == kInATransactionRunAgain)
        return db::InTransaction(victim, [&] {
          ++runs;
          update();
        });
      db::Transaction tx(victim);
      try {
        update();
      } catch (const db::DbError&) {
        // A caller that absorbs the failure and writes on must not write outside the
        // transaction the server has rolled back.
        victim.Execute("update " + t + " set v = 100 where id = ?", {Param::Int(200)});
      }
      tx.Commit();
    });
    // Row 2 closes the circle once the victim waits for row 1.
    for (int i = 0; i < 500; ++i) {
      if (conn_
              .Query("select count(*) from information_schema.innodb_trx "
                     "where trx_state = 'LOCK WAIT' and trx_mysql_thread_id = ?",
                     {Param::Int(victim_id)})
              .AsInt(0, 0) > 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    heavy.Execute("update " + t + " set v = v + 1 where id = ?", {Param::Int(2)});
    heavy.Commit();
    if (mode == kInATransaction) {
      try {
        waiting.get();
        ADD_FAILURE() << "the refusal inside a transaction was not reported";
      } catch (const db::DbError& e) {
        EXPECT_EQ(e.Code(), 1213u);
      }
      EXPECT_EQ(conn_.Query("select v from " + t + " where id = 200").AsInt(0, 0), 1);
      EXPECT_EQ(victim.Query("select 7").AsInt(0, 0), 7);  // usable again after the rollback
    } else {
      try {
        waiting.get();
      } catch (const db::DbError& e) {
        ADD_FAILURE() << e.Code() << " " << e.what();
      }
    }
    if (mode == kInATransactionRunAgain) {
      EXPECT_EQ(runs, 2);
    }
    db::Table rows = conn_.Query("select v from " + t + " where id in (1, 2) order by id");
    const int64_t expected = mode == kInATransaction ? 1 : 2;  // the heavy side's, the victim's
    EXPECT_EQ(rows.AsInt(0, 0), expected);
    EXPECT_EQ(rows.AsInt(1, 0), expected);
    conn_.Execute("update " + t + " set v = 0");
  }
}

TEST_F(DbLayer, ErrorsCarryTheServerText) {
  try {
    conn_.Query("select * from tabela_que_nao_existe");
    FAIL();
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("tabela_que_nao_existe"), std::string::npos);
    EXPECT_FALSE(e.ClientSide());
  }
  EXPECT_FALSE(conn_.Broken());
  db::ConnectionSettings wrong = test::TestDatabase();
  wrong.password += "x";
  db::Connection refused;
  EXPECT_THROW(refused.Open(wrong), db::DbError);
  db::ConnectionSettings down = test::TestDatabase();
  down.port = 1;  // nothing listens there
  try {
    refused.Open(down);
    FAIL();
  } catch (const db::DbError& e) {
    EXPECT_TRUE(e.ClientSide());
  }
}

}  // namespace

namespace {

TEST(ConnectionPool, HandsOutCleanConnectionsAndDropsBrokenOnes) {
  db::ConnectionPool pool(test::TestDatabase(), db::PoolLimits{});
  int64_t id;
  {
    db::Connection c = pool.Acquire();
    id = c.Query("select connection_id()").AsInt(0, 0);
    c.Execute("set @left_behind = 42");
    c.Execute("create temporary table sobra (x int)");
    c.Execute("create database if not exists scratch");
    c.Execute("use scratch");
    c.Begin();
    c.Execute("create table if not exists scratch.pool_tx (x int)");
    pool.Release(std::move(c));
  }
  EXPECT_EQ(pool.IdleCount(), 1u);
  {
    db::Connection c = pool.Acquire();
    EXPECT_EQ(c.Query("select connection_id()").AsInt(0, 0), id);  // reused
    EXPECT_TRUE(c.Query("select @left_behind").IsNull(0, 0));
    EXPECT_THROW(c.Query("select * from sobra"), db::DbError);
    EXPECT_EQ(c.Query("select database()").AsText(0, 0), test::TestDatabase().database);
    // Killed under its feet: the next statement fails client-side and the pool drops it.
    db::Connection killer;
    killer.Open(test::TestDatabase());
    killer.Execute("kill connection " + std::to_string(id));
    EXPECT_THROW(c.Query("select 1"), db::DbError);
    EXPECT_TRUE(c.Broken());
    pool.Release(std::move(c));
  }
  EXPECT_EQ(pool.IdleCount(), 0u);
  db::Connection fresh = pool.Acquire();
  EXPECT_NE(fresh.Query("select connection_id()").AsInt(0, 0), id);

  db::ConnectionPool none(test::TestDatabase(), db::PoolLimits{0});
  none.Release(none.Acquire());
  EXPECT_EQ(none.IdleCount(), 0u);
}

// Each of these goes back to the pool on one connection; the next user of that connection
// finds nothing of it. A connection that only read rows keeps its prepared statements.
TEST(ConnectionPool, AKeptConnectionIsCleanAfterWhatChangedItsSession) {
  db::ConnectionSettings settings = test::TestDatabase();
  db::PoolLimits limits;
  limits.size = 1;  // every Acquire gets the one kept connection, when it is usable
  db::ConnectionPool pool(settings, limits);
  db::Connection other;
  other.Open(settings);
  other.Execute("create database if not exists scratch");
  other.Execute("create table if not exists scratch.pool_clean (x int not null)");
  other.Execute("delete from scratch.pool_clean");
  auto id_of = [](db::Connection& c) { return c.Query("select connection_id()").AsInt(0, 0); };
  // The statements this session has prepared: MariaDB counts them among its status variables,
  // MySQL in its performance schema.
  const std::string prepares =
      test::TestDatabaseIsMySql()
          ? "select count_star from "
            "performance_schema.events_statements_summary_by_thread_by_event_name "
            "where thread_id = ps_current_thread_id() and event_name = 'statement/com/Prepare'"
          : "select cast(variable_value as signed) from information_schema.session_status "
            "where variable_name = 'COM_STMT_PREPARE'";
  auto prepared_by = [&](db::Connection& c) -> int64_t {
    db::Table t = c.Query(prepares);
    EXPECT_EQ(t.RowCount(), 1u);
    return t.RowCount() ? t.AsInt(0, 0) : -1;
  };

  int64_t id;
  {
    db::Connection c = pool.Acquire();
    id = id_of(c);
    prepared_by(c);
    c.Query("select x from scratch.pool_clean where x = ?", {Param::Int(1)});
    pool.Release(std::move(c));
  }
  {
    db::Connection c = pool.Acquire();
    int64_t prepared = prepared_by(c);
    c.Query("select x from scratch.pool_clean where x = ?", {Param::Int(2)});
    EXPECT_EQ(id_of(c), id);
    EXPECT_EQ(prepared_by(c), prepared);  // no reset, no statement prepared again
    pool.Release(std::move(c));
  }

  struct Case {
    const char* name;
    std::function<void(db::Connection&)> leave;
    std::function<void(db::Connection&)> check;  // on the connection handed out next
  } cases[] = {
      {"a transaction left open",
       [](db::Connection& c) {
         c.Begin();
         c.Execute("insert into scratch.pool_clean values (?)", {Param::Int(1)});
       },
       [&](db::Connection& c) {
         EXPECT_EQ(c.Query("select count(*) from information_schema.innodb_trx "
                           "where trx_mysql_thread_id = connection_id()")
                       .AsInt(0, 0),
                   0);
         EXPECT_EQ(other.Query("select count(*) from scratch.pool_clean").AsInt(0, 0), 0);
       }},
      {"a named lock",
       [](db::Connection& c) {
         EXPECT_EQ(c.Query("select get_lock('pool_clean', 0)").AsInt(0, 0), 1);
       },
       [&](db::Connection&) {
         EXPECT_EQ(other.Query("select is_free_lock('pool_clean')").AsInt(0, 0), 1);
       }},
      {"a variable set by a select", [](db::Connection& c) { c.Query("select @pool_clean := 5"); },
       [](db::Connection& c) { EXPECT_TRUE(c.Query("select @pool_clean").IsNull(0, 0)); }},
      {"a failed statement",
       [](db::Connection& c) {
         EXPECT_THROW(c.Query("select x from scratch.pool_clean where nope = ?", {Param::Int(1)}),
                      db::DbError);
       },
       [](db::Connection& c) {
         EXPECT_EQ(c.Query("select count(*) from scratch.pool_clean").AsInt(0, 0), 0);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    db::Connection c = pool.Acquire();
    k.leave(c);
    pool.Release(std::move(c));
    db::Connection next = pool.Acquire();
    EXPECT_EQ(id_of(next), id);  // the same connection, made clean
    k.check(next);
    pool.Release(std::move(next));
  }

  // Killed while it waits in the pool: never handed out, a new one is.
  other.Execute("kill connection " + std::to_string(id));
  db::Connection c = pool.Acquire();
  EXPECT_NE(id_of(c), id);
  EXPECT_EQ(c.Query("select 1").AsInt(0, 0), 1);
}

TEST(ConnectionPool, BoundsTheConnectionsInUse) {
  db::ConnectionSettings settings = test::TestDatabase();
  settings.connect_timeout_s = 1;
  db::PoolLimits limits;
  limits.size = 2;
  db::ConnectionPool pool(settings, limits);
  db::Connection a = pool.Acquire(), b = pool.Acquire();
  EXPECT_EQ(pool.InUse(), 2);

  // One more waits: in vain when none comes back within the connect timeout...
  auto started = std::chrono::steady_clock::now();
  try {
    pool.Acquire();
    ADD_FAILURE() << "a third connection was handed out";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.Code(), 1040u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  }
  // ...and gets the one handed back meanwhile.
  int64_t id_a = a.Query("select connection_id()").AsInt(0, 0);
  auto third = std::async(std::launch::async, [&pool] {
    return pool.Acquire().Query("select connection_id()").AsInt(0, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pool.Release(std::move(a));
  EXPECT_EQ(third.get(), id_a);

  // Places come back however a connection ends: dropped, broken, or handed back.
  { db::Connection dropped = std::move(b); }
  EXPECT_EQ(pool.InUse(), 0);
  db::Connection c = pool.Acquire();
  db::Connection killer;
  killer.Open(settings);
  killer.Execute("kill connection " +
                 std::to_string(c.Query("select connection_id()").AsInt(0, 0)));
  EXPECT_THROW(c.Query("select 1"), db::DbError);
  pool.Release(std::move(c));
  EXPECT_EQ(pool.InUse(), 0);
}

}  // namespace

namespace {

// A loopback relay in front of the test database that can stall (it stops passing bytes on, as
// a stopped server, and new connections get no greeting) or cut every connection (as a server
// that died), so the pool meets these faults without harming the shared database.
class Relay {
 public:
  explicit Relay(int target_port) : target_port_(target_port) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Relay() {
    done_ = true;
    thread_.join();
    CloseAll();
  }
  int Port() const { return listening_.Port(); }
  void Stall(bool on) { stalled_ = on; }
  void CutAll() {
    cut_ = true;
    while (cut_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  void CloseAll() {
    for (auto [client, server] : pairs_) {
      test::CloseConnection(client);
      test::CloseConnection(server);
    }
    pairs_.clear();
  }
  void Loop() {
    while (!done_) {
      if (cut_) {
        CloseAll();
        cut_ = false;
      }
      // New connections are taken even while stalled: they then get no greeting.
      if (int client = listening_.Accept(0); client >= 0) {
        int server = test::OpenConnection(target_port_);
        if (server >= 0)
          pairs_.emplace_back(client, server);
        else
          test::CloseConnection(client);
      }
      std::vector<int> fds;
      if (!stalled_)
        for (auto [client, server] : pairs_) {
          fds.push_back(client);
          fds.push_back(server);
        }
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::vector<bool> ended(pairs_.size());
      for (int from : test::WaitReadable(fds, 10)) {
        size_t k = 0;
        while (pairs_[k].first != from && pairs_[k].second != from) ++k;
        int to = from == pairs_[k].first ? pairs_[k].second : pairs_[k].first;
        std::string bytes;
        if (!test::ReadSome(from, bytes) || !test::WriteAll(to, bytes)) ended[k] = true;
      }
      for (size_t k = ended.size(); k-- > 0;)
        if (ended[k]) {
          test::CloseConnection(pairs_[k].first);
          test::CloseConnection(pairs_[k].second);
          pairs_.erase(pairs_.begin() + static_cast<long>(k));
        }
    }
  }

  int target_port_;
  test::Listening listening_;
  std::vector<std::pair<int, int>> pairs_;  // the relay thread's only
  std::atomic<bool> stalled_{false}, cut_{false}, done_{false};
  std::thread thread_;
};

// The pool through a relay, with a one-second deadline, holding `kept` idle connections.
struct PoolBehindRelay {
  explicit PoolBehindRelay(size_t kept)
      : relay(test::TestDatabase().port), pool(Settings(relay.Port()), db::PoolLimits{}) {
    std::vector<db::Connection> open;
    for (size_t i = 0; i < kept; ++i) open.push_back(pool.Acquire());
    for (auto& c : open) pool.Release(std::move(c));
  }
  static db::ConnectionSettings Settings(int port) {
    db::ConnectionSettings s = test::TestDatabase();
    s.host = "127.0.0.1";
    s.port = port;
    s.connect_timeout_s = s.read_timeout_s = s.write_timeout_s = 1;
    return s;
  }
  Relay relay;
  db::ConnectionPool pool;
};

TEST(ConnectionPool, AStalledServerFailsTheCheckoutAtOneDeadline) {
  PoolBehindRelay p(4);
  ASSERT_EQ(p.pool.IdleCount(), 4u);
  p.relay.Stall(true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(p.pool.Acquire(), db::DbError);
  // One deadline of 1 s, not one for every kept connection and then a new connection's.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  // A new connection to the stalled server waits for its greeting no longer than the deadline.
  db::Connection fresh;
  started = std::chrono::steady_clock::now();
  EXPECT_THROW(fresh.Open(p.pool.Settings()), db::DbError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  // Served again as soon as the server is.
  p.relay.Stall(false);
  EXPECT_EQ(p.pool.Acquire().Query("select 1").AsInt(0, 0), 1);
}

TEST(ConnectionPool, ARequestWaitingForAConnectionDoesNotWaitForAStalledServerAgain) {
  Relay relay(test::TestDatabase().port);
  db::ConnectionSettings settings = PoolBehindRelay::Settings(relay.Port());
  settings.connect_timeout_s = 3;  // the wait for a slot outlasts the holder's deadline
  db::PoolLimits limits;
  limits.size = 1;
  db::ConnectionPool pool(settings, limits);
  db::Connection held = pool.Acquire();
  relay.Stall(true);
  std::thread holder([&] {
    EXPECT_THROW(held.Query("select 1"), db::DbError);  // at its deadline of 1 s
    pool.Release(std::move(held));
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(pool.Acquire(), db::DbError);
  // Failed when the slot came free with the holder's failure, not after a greeting that never
  // comes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  holder.join();
  relay.Stall(false);
  EXPECT_EQ(pool.Acquire().Query("select 1").AsInt(0, 0), 1);
}

TEST(ConnectionPool, AfterTheServerWentAwayOnlyNewConnectionsAreHandedOut) {
  PoolBehindRelay p(4);
  p.relay.CutAll();
  db::Connection c = p.pool.Acquire();
  EXPECT_EQ(c.Query("select 1").AsInt(0, 0), 1);
  EXPECT_EQ(p.pool.IdleCount(), 0u);  // the dead ones were dropped on the way
}

}  // namespace
