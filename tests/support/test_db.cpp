// Connection settings of the test database.
#include "test_db.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::test {


namespace {

// Turns a file of KEY=value lines, named by ORVANE_TEST_DB_ENV unless the caller gives a path,
// into connection settings. The file is read again on each lookup, and nothing is cached.
// HeldTable opens two connections with these settings: one locks a table, the other watches the
// server's process list until a given statement shows up, and Release lets the table go.
std::map<std::string, std::string> EnvFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    // The line export KEY='a=b' gives KEY and a=b: the prefix goes, the first = splits, and the
    // quotes come off. Lines without = are skipped, and a repeated key keeps its last value.
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"'))
      value = value.substr(1, value.size() - 2);
    values[key] = value;
  }
  return values;
}

std::string TestEnvPath() {
  const char* path = std::getenv("ORVANE_TEST_DB_ENV");
  if (!path) throw std::runtime_error("ORVANE_TEST_DB_ENV is not set: run the tests through ctest");
  return path;
}

}  // namespace

db::ConnectionSettings TestDatabase() {
  return TestDatabase(TestEnvPath());
}

db::ConnectionSettings TestDatabase(const std::string& path) {
  std::map<std::string, std::string> values = EnvFile(path);
  auto value = [&](const char* key) { return values.count(key) ? values[key] : std::string(); };
  db::ConnectionSettings s;
  s.host = values.count("ORVANE_DB_HOST") ? value("ORVANE_DB_HOST") : "127.0.0.1";
  // Port, database and user keep the defaults of ConnectionSettings when their key is absent,
  // while the password becomes empty.
  if (values.count("ORVANE_DB_PORT")) s.port = std::stoi(value("ORVANE_DB_PORT"));
  s.password = value("ORVANE_DB_PASSWORD");
  if (values.count("ORVANE_DB_NAME")) s.database = value("ORVANE_DB_NAME");
  if (values.count("ORVANE_DB_USER")) s.user = value("ORVANE_DB_USER");
  return s;
}

std::string TestDatabaseValue(const std::string& key) {
  std::map<std::string, std::string> values = EnvFile(TestEnvPath());
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

bool TestDatabaseIsMySql() {
  return TestDatabaseValue("ORVANE_DB_SERVER") == "mysql";
}

HeldTable::HeldTable(const std::string& table) {
  locker_.Open(TestDatabase());
  watcher_.Open(TestDatabase());
  // The lock belongs to the session of locker_, so it lasts until that connection unlocks or ends.
  locker_.Execute("lock tables " + table + " write");
}

bool HeldTable::WaitForWaiting(const std::string& statement, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    // The added % matches statements by their beginning, and a % or _ inside `statement` is a
    // wildcard too. A beginning that this query shares, such as "select id", could match the
    // watcher itself.
    db::Table t = watcher_.Query("select id from information_schema.processlist where info like ?",
                                 {db::Param::Text(statement + "%")});
    if (t.RowCount() > 0) return true;
    // The list is looked at before the first pause, so even a limit of zero gets one check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void HeldTable::Release() {
  if (locker_.IsOpen()) locker_.Execute("unlock tables");
  locker_.Close();
}

}  // namespace orvane::test
