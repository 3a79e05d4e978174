// Installation settings read from the environment and the secrets file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "shell/install_settings.hpp"
#include "shell/platform.hpp"

namespace {

using orvane::shell::InstallSettings;

TEST(InstallSettings, SecretsFileCarriesEverySettingAndTheEnvironmentWins) {
  // The random suffix keeps two runs on one machine from writing to the same file.
  std::string path = testing::TempDir() + "orvane-secrets-" + std::to_string(std::random_device{}());
  {
    std::ofstream out(path);
    // The lines mix the forms the reader takes: a comment, blanks around the equals sign, single
    // quotes, double quotes and bare numbers. ORVANE_MAX_CONNECTIONS is 100 here and 200 in the
    // map, so the value read below tells which source won.
    out << "# comment\n"
           "ORVANE_SERVICE_PASSWORD = 'from file'\n"
           "ORVANE_DB_PASSWORD=\"db pass\"\n"
           "ORVANE_DB_POOL_SIZE=7\n"
           "ORVANE_DB_POOL_IDLE_S=11\n"
           "ORVANE_DB_POOL_LIFETIME_S=13\n"
           "ORVANE_DB_READ_TIMEOUT_S=5\n"
           "ORVANE_MAX_CONNECTIONS=100\n"
           "ORVANE_DB_POOLSIZE=9\n";  // a typo
  }
  // Must come before FromMap: a file that others can read draws a warning of its own and would
  // upset the count below.
  ASSERT_TRUE(orvane::shell::RestrictToOwner(path));
  // Wine keeps no ACL of its own for files on a Linux file system and shows them readable by
  // Everyone whatever was set: there the file draws the readable-by-others warning too.
  size_t acl_warnings = 0;
#if defined(_WIN32)
  acl_warnings = orvane::shell::IsReadableByOthers(path) ? 1 : 0;
#endif
  InstallSettings s = InstallSettings::FromMap(
      {{"ORVANE_SECRETS_FILE", path}, {"ORVANE_MAX_CONNECTIONS", "200"}});
  // Removed before the expectations, so a failing one leaves no file with passwords behind.
  std::remove(path.c_str());

  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.service_password, "from file");
  EXPECT_EQ(s.db_password, "db pass");
  EXPECT_EQ(s.db_pool.size, 7);
  EXPECT_EQ(s.db_pool.idle_timeout.count(), 11);
  EXPECT_EQ(s.db_pool.lifetime.count(), 13);
  EXPECT_EQ(s.db_read_timeout_s, 5);
  EXPECT_EQ(s.limits.max_connections, 200);
  // An ASSERT, because back() on an empty vector is undefined.
  ASSERT_EQ(s.warnings.size(), 1u + acl_warnings);
  EXPECT_NE(s.warnings.back().find("ORVANE_DB_POOLSIZE"), std::string::npos) << s.warnings.back();
}

TEST(InstallSettings, NumbersOutOfRangeAreErrors) {
  // Zero, a negative, a non-number and a value too large for 32 bits. Each must add exactly one
  // error, and the password is given so that only the timeout differs.
  for (const char* bad : {"0", "-5", "abc", "99999999999"}) {
    InstallSettings s = InstallSettings::FromMap(
        {{"ORVANE_SERVICE_PASSWORD", "x"}, {"ORVANE_DB_READ_TIMEOUT_S", bad}});
    EXPECT_EQ(s.errors.size(), 1u) << bad;
  }
}

// The limit counts characters, not bytes: "senhaçãoáéí" has 11 characters in 16 UTF-8 bytes, so a
// byte count would let it through.
TEST(InstallSettings, ShortServicePasswordRefusedOnANewInstallAndWarnedAboutOnAnOldOne) {
  struct Case {
    const char* password;
    bool existing;
    size_t errors, warnings;
  } cases[] = {
      {"elevenchars", false, 1, 0},
      {"elevenchars", true, 0, 1},
      {"twelve-chars", false, 0, 0},
      {"senhaçãoáéí", false, 1, 0},   // 11 characters in more bytes
      {"senhaçãoáéíó", false, 0, 0},  // 12
  };
  for (const Case& c : cases) {
    // Built anew for each case, since the check adds to the error and warning lists of the object.
    InstallSettings s = InstallSettings::FromMap({{"ORVANE_SERVICE_PASSWORD", c.password}});
    s.CheckServicePassword(c.existing);
    EXPECT_EQ(s.errors.size(), c.errors) << c.password << " " << c.existing;
    EXPECT_EQ(s.warnings.size(), c.warnings) << c.password << " " << c.existing;
  }
}

// The list is split at commas and blanks around an entry are dropped; a host name is an error, not
// something to resolve.
TEST(InstallSettings, TrustedAddressesAreAddresses) {
  InstallSettings s = InstallSettings::FromMap(
      {{"ORVANE_SERVICE_PASSWORD", "twelve-chars"},
       {"ORVANE_TRUSTED_ADDRESSES", "10.0.0.1, ::1,192.168.1.9"}});
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.limits.trusted_addresses, (std::vector<std::string>{"10.0.0.1", "::1", "192.168.1.9"}));
  s = InstallSettings::FromMap(
      {{"ORVANE_SERVICE_PASSWORD", "twelve-chars"}, {"ORVANE_TRUSTED_ADDRESSES", "proxy.local"}});
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_NE(s.errors[0].find("proxy.local is not an IP address"), std::string::npos);
}

}  // namespace
