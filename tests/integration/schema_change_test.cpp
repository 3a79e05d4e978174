// The ERP alters tables and views while the service runs: a statement kept from before the
// change must read the new shape, never the old column names or no rows at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "http_client.hpp"
#include "service_server.hpp"
#include "test_db.hpp"

using namespace orvane;

namespace {

// The database is created and chosen by statements after connecting, so the settings need not name
// it. The name is pasted into the SQL as it is, which suits the fixed names used here.
db::Connection Open(const std::string& database) {
  db::ConnectionSettings s = test::TestDatabase();
  db::Connection c;
  c.Open(s);
  c.Execute("create database if not exists " + database);
  c.Execute("use " + database);
  return c;
}

std::vector<std::string> Names(const db::Table& t) {
  std::vector<std::string> names;
  for (const db::Column& c : t.Columns()) names.push_back(c.name);
  return names;
}

// Row 0 must exist, as nothing is checked here. Numbers come back as text, so an int 1 compares as
// "1".
std::vector<std::string> FirstRow(const db::Table& t) {
  std::vector<std::string> values;
  for (int k = 0; k < t.ColumnCount(); ++k) values.push_back(t.AsText(0, k));
  return values;
}

// One alteration and what the same query must return after it. Names and values are listed in
// column order.
struct ShapeChange {
  const char* what;
  const char* query;
  std::vector<const char*> change;  // run by another connection, as the ERP's update would
  std::vector<std::string> names, values;
  db::FieldType second_type = db::FieldType::ftUnknown;  // checked when set
};

TEST(SchemaChange, AKeptStatementReadsTheNewShape) {
  const std::vector<ShapeChange> cases = {
      {"column added",
       "select * from shape_t",
       {"alter table shape_t add c int not null default 7"},
       {"a", "b", "c"},
       {"1", "12", "7"}},
      {"column dropped",
       "select * from shape_t",
       {"alter table shape_t drop column b"},
       {"a"},
       {"1"}},
      {"column renamed",
       "select * from shape_t",
       {"alter table shape_t change b bb varchar(10)"},
       {"a", "bb"},
       {"1", "12"}},
      {"column retyped",
       "select * from shape_t",
       {"alter table shape_t modify b int"},
       {"a", "b"},
       {"1", "12"},
       db::FieldType::ftInteger},
      {"column widened",
       "select * from shape_t",
       {"alter table shape_t modify b varchar(200)"},
       {"a", "b"},
       {"1", "12"},
       db::FieldType::ftString},
      {"view with more columns",
       "select * from shape_v",
       {"alter view shape_v as select a, b, a + 1 as c from shape_t"},
       {"a", "b", "c"},
       {"1", "12", "2"}},
      {"view with fewer columns",
       "select * from shape_v",
       {"alter view shape_v as select b from shape_t"},
       {"b"},
       {"12"}},
      {"view with other names",
       "select * from shape_v",
       {"alter view shape_v as select b as x, a as y from shape_t"},
       {"x", "y"},
       {"12", "1"}},
      {"table created again",
       "select * from shape_t",
       {"drop table shape_t", "create table shape_t (z varchar(5), w int)",
        "insert into shape_t values ('q', 3)"},
       {"z", "w"},
       {"q", "3"}},
  };
  // Two connections, so that the one holding the statement does not make the change itself, just
  // as with the real ERP.
  db::Connection service = Open("shapes");
  db::Connection erp = Open("shapes");
  for (const ShapeChange& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting shape is built again for each case, so no case depends on the one before.
    erp.Execute("drop view if exists shape_v");
    erp.Execute("drop table if exists shape_t");
    erp.Execute("create table shape_t (a int, b varchar(10))");
    // The text is '12' so that the case which turns b into an int can convert it and still read
    // "12".
    erp.Execute("insert into shape_t values (1, '12')");
    erp.Execute("create view shape_v as select a, b from shape_t");
    // Twice: the second run is the kept statement's.
    service.Query(c.query);
    ASSERT_EQ(Names(service.Query(c.query)), (std::vector<std::string>{"a", "b"}));
    for (const char* sql : c.change) erp.Execute(sql);
    // The first run meets the change with the old statement. The second checks that what is kept
    // after it has the new shape too.
    for (int again = 0; again < 2; ++again) {
      db::Table now = service.Query(c.query);
      EXPECT_EQ(Names(now), c.names);
      // Must stop the test on an empty result, because FirstRow reads row 0 unchecked.
      ASSERT_EQ(now.RowCount(), 1u);
      EXPECT_EQ(FirstRow(now), c.values);
      // Retyping and widening leave the names and values as they were, so the type of column b is
      // checked as well.
      if (c.second_type != db::FieldType::ftUnknown) {
        EXPECT_EQ(now.Columns()[1].type, c.second_type);
      }
    }
    // The change is handled on the same connection, which must stay usable.
    EXPECT_FALSE(service.Broken());
  }
}

// A table that is gone is an error of the query, not of the connection: the query throws, and the
// same connection reads the table once it is back.
TEST(SchemaChange, AMissingTableFailsUntilItIsBack) {
  db::Connection service = Open("shapes");
  db::Connection erp = Open("shapes");
  erp.Execute("drop table if exists shape_gone");
  erp.Execute("create table shape_gone (a int)");
  erp.Execute("insert into shape_gone values (5)");
  EXPECT_EQ(service.Query("select * from shape_gone").AsInt(0, 0), 5);
  erp.Execute("drop table shape_gone");
  EXPECT_THROW(service.Query("select * from shape_gone"), db::DbError);
  EXPECT_FALSE(service.Broken());
  // Created again with one more column, so a leftover of the old statement would show by returning
  // "a" alone.
  erp.Execute("create table shape_gone (a int, b int)");
  erp.Execute("insert into shape_gone values (6, 7)");
  db::Table back = service.Query("select * from shape_gone");
  EXPECT_EQ(Names(back), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FirstRow(back), (std::vector<std::string>{"6", "7"}));
}

// Through the service: the app's catalogue follows a view the ERP redefines, on connections
// the pool keeps with their prepared statements.
TEST(SchemaChange, TheCatalogueFollowsARedefinedView) {
  db::Connection erp = Open("shapes_service");
  // The view goes first because it selects from the table.
  erp.Execute("drop view if exists prazo");
  erp.Execute("drop table if exists prazo_base");
  erp.Execute("create table prazo_base (codigo int primary key, descricao varchar(20), dias int)");
  erp.Execute("insert into prazo_base values (1, '30 dias', 30)");
  erp.Execute(
      "create view prazo as select codigo as PRZ_COD, descricao as PRZ_DES from prazo_base");
  db::ConnectionSettings settings = test::TestDatabase();
  settings.database = "shapes_service";
  test::ServiceServer server(settings);
  // Also demands status 200 each time, even while the view is missing.
  auto fields = [&]() {
    test::RawReply r = server.Get("/getPrazos");
    EXPECT_EQ(r.status, 200);
    return r.body;
  };
  std::string before = fields();
  EXPECT_NE(before.find("PRZ_DES"), std::string::npos) << before;
  fields();  // the pool's connection now keeps the statement

  erp.Execute(
      "alter view prazo as select codigo as PRZ_COD, descricao as PRZ_NOME from prazo_base");
  std::string renamed = fields();
  EXPECT_NE(renamed.find("PRZ_NOME"), std::string::npos) << renamed;
  // Finding the new name is not enough: the old one must be gone, or the reply would still come
  // from the statement kept earlier.
  EXPECT_EQ(renamed.find("PRZ_DES"), std::string::npos) << renamed;

  erp.Execute(
      "alter view prazo as select codigo as PRZ_COD, descricao as PRZ_NOME, dias as PRZ_DIAS "
      "from prazo_base");
  std::string wider = fields();
  EXPECT_NE(wider.find("PRZ_DIAS"), std::string::npos) << wider;
  // The row itself must arrive along with the wider column list.
  EXPECT_NE(wider.find("30 dias"), std::string::npos) << wider;

  erp.Execute("drop view prazo");
  std::string missing = fields();
  // With the view dropped, no column of the earlier statement may turn up, whichever of the names
  // it had.
  EXPECT_EQ(missing.find("PRZ_"), std::string::npos) << missing;
  erp.Execute("create view prazo as select codigo as PRZ_COD from prazo_base");
  std::string back = fields();
  EXPECT_NE(back.find("PRZ_COD"), std::string::npos) << back;
  // PRZ_NOME belonged to the view before the drop, so finding it here would mean that the old
  // shape had survived.
  EXPECT_EQ(back.find("PRZ_NOME"), std::string::npos) << back;
}

}  // namespace
