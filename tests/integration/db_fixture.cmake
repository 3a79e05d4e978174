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
# Fixture NAME: the throwaway database that SCRIPT (scripts/db or scripts/mysql) starts in DIR
# before the tests that require it and stops after them, also when they fail. Arguments after
# TIMEOUT go before the start (for example `env ORVANE_DB_SQL_MODE=`). The export lines go to
# the env file only, which keeps the password out of the test log; a start replaces an instance
# that a killed run left behind in the same directory.
function(orvane_database_fixture name script dir timeout)
  if(TEST ${name}_start)
    return()
  endif()
  add_test(NAME ${name}_start COMMAND ${ARGN} bash -c "exec \"$0\" start \"$1\" >/dev/null" ${script} ${dir})
  set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP ${name} TIMEOUT ${timeout})
  add_test(NAME ${name}_stop COMMAND ${script} stop ${dir})
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 60)
endfunction()

if(NOT DEFINED ORVANE_TEST_DB_DIR)
  set(ORVANE_TEST_DB_DIR ${CMAKE_BINARY_DIR}/testdb)
endif()
if(NOT DEFINED ORVANE_TEST_MYSQL_DIR)
  set(ORVANE_TEST_MYSQL_DIR ${CMAKE_BINARY_DIR}/testdb-mysql)
endif()
# The first start of MySQL on a machine also builds its cached root: a minute or two.
orvane_database_fixture(database ${PROJECT_SOURCE_DIR}/scripts/db ${ORVANE_TEST_DB_DIR} 120)
orvane_database_fixture(mysql_database ${PROJECT_SOURCE_DIR}/scripts/mysql ${ORVANE_TEST_MYSQL_DIR} 600)

# Each keeps the contract of the services.
foreach(_fixture database mysql_database)
  set(_dir ${ORVANE_TEST_DB_DIR})
  set(_script ${PROJECT_SOURCE_DIR}/scripts/db)
  if(_fixture STREQUAL "mysql_database")
    set(_dir ${ORVANE_TEST_MYSQL_DIR})
    set(_script ${PROJECT_SOURCE_DIR}/scripts/mysql)
  endif()
  add_test(NAME ${_fixture}_contract
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/db_fixture_test.sh ${_script} ${_dir})
  set_tests_properties(${_fixture}_contract PROPERTIES FIXTURES_REQUIRED ${_fixture} LABELS database)
endforeach()
