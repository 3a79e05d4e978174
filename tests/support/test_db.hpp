// The throwaway database the test run starts (scripts/db or scripts/mysql), as connection
// settings.
#pragma once

#include <chrono>
#include <string>

#include "db/connection.hpp"

namespace orvane::test {

// Reads the file named by ORVANE_TEST_DB_ENV; fails the calling test when there is none.
db::ConnectionSettings TestDatabase();
// Reads the env file of an instance that scripts/db (or scripts/mysql) started.
db::ConnectionSettings TestDatabase(const std::string& env_file);
// Another value of that file (ORVANE_DB_SERVER, ORVANE_DB_TEST_CA_FILE, ...); empty when absent.
std::string TestDatabaseValue(const std::string& key);
// The test database is a MySQL server (scripts/mysql), not MariaDB.
bool TestDatabaseIsMySql();

// A table of the test database locked for writing from a connection of its own, so that a
// request reading it is held in the database until Release (or the end of the object).
class HeldTable {
 public:
  explicit HeldTable(const std::string& table);
  ~HeldTable() { Release(); }
  // True once a statement that starts with `statement` waits in the database; false when none
  // did within `limit`.
  bool WaitForWaiting(const std::string& statement,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Release();

 private:
  db::Connection locker_, watcher_;
};

}  // namespace orvane::test
