# The throwaway MariaDB of the integration tests: one instance per ctest run (fixture
# `database`), started before and stopped after the tests that require it, also when they
# fail. Include from tests/CMakeLists.txt; a test that needs the database gets
#   FIXTURES_REQUIRED database
#   ENVIRONMENT ORVANE_TEST_DB_ENV=${ORVANE_TEST_DB_DIR}/env
# and reads host, port, user, password and database from that file (the `export KEY=VALUE`
# lines of scripts/db; a value is single-quoted only when it holds special characters).
# Where tests/CMakeLists.txt already declares the fixture, only the contract test is added.
#
# Beside it, the same for MySQL (fixture `mysql_database`, scripts/mysql, directory
# ORVANE_TEST_MYSQL_DIR): a test that runs against MySQL requires that fixture and reads
# ${ORVANE_TEST_MYSQL_DIR}/env, which also names the server's RSA public key and TLS CA.
if(NOT DEFINED ORVANE_TEST_DB_DIR)
  set(ORVANE_TEST_DB_DIR ${CMAKE_BINARY_DIR}/testdb)
endif()
set(_orvane_db ${PROJECT_SOURCE_DIR}/scripts/db)

if(NOT TEST database_start)
  # The export lines go to the env file only, which keeps the password out of the test log.
  # A start replaces an instance that a killed run left behind in the same directory.
  add_test(NAME database_start
           COMMAND bash -c "exec \"$0\" start \"$1\" >/dev/null" ${_orvane_db} ${ORVANE_TEST_DB_DIR})
  set_tests_properties(database_start PROPERTIES FIXTURES_SETUP database TIMEOUT 120)
  add_test(NAME database_stop COMMAND ${_orvane_db} stop ${ORVANE_TEST_DB_DIR})
  set_tests_properties(database_stop PROPERTIES FIXTURES_CLEANUP database TIMEOUT 60)
endif()

add_test(NAME database_contract
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/db_fixture_test.sh ${_orvane_db} ${ORVANE_TEST_DB_DIR})
set_tests_properties(database_contract PROPERTIES FIXTURES_REQUIRED database LABELS database)

if(NOT DEFINED ORVANE_TEST_MYSQL_DIR)
  set(ORVANE_TEST_MYSQL_DIR ${CMAKE_BINARY_DIR}/testdb-mysql)
endif()
set(_orvane_mysql ${PROJECT_SOURCE_DIR}/scripts/mysql)

if(NOT TEST mysql_database_start)
  # The first start on a machine also builds the cached MySQL root: a minute or two.
  add_test(NAME mysql_database_start
           COMMAND bash -c "exec \"$0\" start \"$1\" >/dev/null" ${_orvane_mysql} ${ORVANE_TEST_MYSQL_DIR})
  set_tests_properties(mysql_database_start PROPERTIES FIXTURES_SETUP mysql_database TIMEOUT 600)
  add_test(NAME mysql_database_stop COMMAND ${_orvane_mysql} stop ${ORVANE_TEST_MYSQL_DIR})
  set_tests_properties(mysql_database_stop PROPERTIES FIXTURES_CLEANUP mysql_database TIMEOUT 60)
endif()

add_test(NAME mysql_database_contract
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/db_fixture_test.sh ${_orvane_mysql} ${ORVANE_TEST_MYSQL_DIR})
set_tests_properties(mysql_database_contract PROPERTIES FIXTURES_REQUIRED mysql_database LABELS database)
