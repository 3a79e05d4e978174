// db::Table's storage grown within a bound: what fits is taken, the room never passes the bound,
// and what does not fit is refused with the table unchanged.
#include <gtest/gtest.h>

#include <string>

#include "db/table.hpp"

namespace orvane::db {
namespace {

TEST(TableStorage, GrowsWithinItsBoundAndRefusesWhatCannotFit) {
  struct Case {
    int columns;
    size_t text;  // bytes of text in each row's first cell
    size_t most;
    size_t rows;  // that fit: sixteen bytes a cell and the texts
  } cases[] = {
      {3, 5, 1000, 18},    // 954 bytes; a nineteenth row would take 1007
      {10, 0, 1600, 10},   // exactly full
      {1, 100, 2000, 17},  // the texts take most of it
      {4, 0, 63, 0},       // not even one row
      {1, 3000, 4096, 1},  // a second text would pass it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("columns " + std::to_string(c.columns) + ", text " + std::to_string(c.text) +
                 ", most " + std::to_string(c.most));
    Table t;
    for (int k = 0; k < c.columns; ++k) t.AddColumn({"C" + std::to_string(k)});
    const std::string text(c.text, 'x');
    while (t.ReserveWithin(c.columns, c.text, c.most)) {
      ASSERT_LE(t.StorageBytes(), c.most);
      t.AppendText(text);
      for (int k = 1; k < c.columns; ++k) t.AppendInt(k);
      ASSERT_LE(t.StorageBytes(), c.most);  // appending took no more room
    }
    EXPECT_EQ(t.RowCount(), c.rows);
    const size_t room = t.StorageBytes();
    EXPECT_FALSE(t.ReserveWithin(c.columns, c.text, c.most));
    EXPECT_EQ(t.StorageBytes(), room);
    if (c.rows > 0) {
      EXPECT_EQ(t.Slice(c.rows - 1, 0), text);
    }
  }
}

}  // namespace
}  // namespace orvane::db
