// Signing in to the database server as the business runs it. MySQL 8+ keeps a cache of the
// users who signed in with caching_sha2_password; after a restart or FLUSH PRIVILEGES it is
// empty and the first sign-in needs the full exchange: the password over TLS, or encrypted
// with the server's RSA key on a plain link.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.hpp"
#include "test_db.hpp"

using namespace orvane;

namespace {

struct SignIn {
  const char* what;
  db::TlsMode tls;
  bool key_file = false;       // the server's RSA key read from a file, not asked of the server
  const char* host = nullptr;  // another name for the server, where it matters
  bool opens = true;
};

void Check(const SignIn& c, db::ConnectionSettings settings, db::Connection& admin) {
  SCOPED_TRACE(c.what);
  settings.tls = c.tls;
  if (c.tls == db::TlsMode::kVerify)
    settings.tls_ca_file = test::TestDatabaseValue("ORVANE_DB_TEST_CA_FILE");
  if (c.key_file)
    settings.server_public_key_file = test::TestDatabaseValue("ORVANE_DB_TEST_RSA_KEY");
  if (c.host) settings.host = c.host;
  if (test::TestDatabaseIsMySql()) admin.Execute("flush privileges");  // forgets every sign-in
  db::Connection conn;
  if (!c.opens) {
    EXPECT_THROW(conn.Open(settings), db::DbError);
    return;
  }
  ASSERT_NO_THROW(conn.Open(settings));
  EXPECT_EQ(conn.Query("select 7").AsInt(0, 0), 7);
  EXPECT_EQ(conn.TlsCipher().empty(), c.tls == db::TlsMode::kOff);
}

TEST(DatabaseSignIn, TheFirstSignInAfterTheServerForgotItsUsers) {
  db::Connection admin;
  admin.Open(test::TestDatabase());
  db::ConnectionSettings user = test::TestDatabase();
  if (!test::TestDatabaseIsMySql()) {
    // The throwaway MariaDB has no TLS: a link that requires it is refused, never left plain.
    Check({"TLS required of a server without it", db::TlsMode::kRequired, false, nullptr, false},
          user, admin);
    Check({"plain", db::TlsMode::kOff}, user, admin);
    return;
  }
  // A user of its own, so that its cached sign-in is this test's alone.
  admin.Execute("drop user if exists 'orvane_signin'@'127.0.0.1'");
  admin.Execute(
      "create user 'orvane_signin'@'127.0.0.1' identified with caching_sha2_password by "
      "'Sign-in s3cret'");
  admin.Execute("grant select on *.* to 'orvane_signin'@'127.0.0.1'");
  user.user = "orvane_signin";
  user.password = "Sign-in s3cret";
  const SignIn cases[] = {
      {"plain, the RSA key asked of the server", db::TlsMode::kOff},
      {"plain, the RSA key from a file", db::TlsMode::kOff, true},
      {"TLS required", db::TlsMode::kRequired},
      {"TLS verified", db::TlsMode::kVerify},
      // The test server's certificate names 127.0.0.1 only.
      {"TLS verified, the certificate names another host", db::TlsMode::kVerify, false, "localhost",
       false},
  };
  for (const SignIn& c : cases) Check(c, user, admin);
  admin.Execute("drop user 'orvane_signin'@'127.0.0.1'");
}

}  // namespace
