// The throwaway database the test run starts (scripts/db), as connection settings.
#pragma once

#include "db/connection.hpp"

namespace orvane::test {

// Reads the file named by ORVANE_TEST_DB_ENV; fails the calling test when there is none.
db::ConnectionSettings TestDatabase();

}  // namespace orvane::test
