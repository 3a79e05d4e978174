// The throwaway database the test run starts (scripts/db), as connection settings.
#pragma once

#include <string>

#include "db/connection.hpp"

namespace orvane::test {

// Reads the file named by ORVANE_TEST_DB_ENV; fails the calling test when there is none.
db::ConnectionSettings TestDatabase();
// Reads the env file of an instance that scripts/db started.
db::ConnectionSettings TestDatabase(const std::string& env_file);

}  // namespace orvane::test
