// Configuration check for operators and service managers.
#include "shell/check_config.hpp"

#include <cstdio>
#include <fstream>

#include "db/connection.hpp"
#include "rest/http/listener.hpp"
#include "rest/protocol/regional.hpp"
#include "shell/platform.hpp"
#include "shell/settings.hpp"

namespace orvane::shell {
namespace {

// Prints its findings marked FAIL, WARN or ok, and returns 0 when no FAIL was counted, otherwise
// 1. It goes from the problems already gathered in the installation settings to the HTTPS files,
// the settings file, the service port and a trial database connection. A settings file that cannot
// be read ends the run at once, because the port and the database address come from it. Other
// failures are counted and the checks go on, so that one run can report several.
void Say(const char* mark, const std::string& text) {
  std::printf("%s %s\n", mark, text.c_str());
}

}  // namespace

int CheckConfig(const std::string& ini_path, const InstallSettings& install) {
  int problems = 0;
  for (const auto& e : install.errors) {
    Say("FAIL", e);
    ++problems;
  }
  for (const auto& w : install.warnings) Say("WARN", w);
  // Unreadable files are among the errors above; readable ones are loaded as a start would.
  if (install.tls_port != 0 && std::ifstream(PathFromUtf8(install.tls_cert_file)) &&
      std::ifstream(PathFromUtf8(install.tls_key_file))) {
    try {
      auto cert =
          rest::http::HttpListener::CheckTlsFiles(install.tls_cert_file, install.tls_key_file);
      // An expired certificate is only a warning and leaves the exit status alone.
      Say(cert.expired ? "WARN" : "ok  ",
          "HTTPS on port " + std::to_string(install.tls_port) + ": certificate " + cert.subject +
              (cert.expired ? ", expired " : ", valid until ") + cert.not_after);
    } catch (const std::exception& e) {
      Say("FAIL", std::string("HTTPS: ") + e.what());
      ++problems;
    }
  }

  ConnectionSettings fields;
  try {
    IniFile ini(ini_path);
    fields = ReadConnectionSettings(ini);
    Say("ok  ", "settings file " + ini_path + ": database address " + fields.address +
                    ", service port " + fields.port);
  } catch (const std::exception& e) {
    Say("FAIL", std::string("settings file: ") + e.what());
    return 1;
  }
  try {
    int32_t port = rest::ParseInt32(fields.port);
    if (port < 1 || port > 65535)
      Say("WARN",
          "the service port " + fields.port + " is outside 1-65535; its low 16 bits are used");
    // Compares the port that is really used, the low 16 bits: a service port of 65979 becomes 443
    // and collides with an HTTPS port of 443.
    if (install.tls_port != 0 && (port & 0xFFFF) == install.tls_port) {
      Say("FAIL",
          "ORVANE_TLS_PORT is the service port " + fields.port + "; HTTPS needs a port of its own");
      ++problems;
    }
  } catch (const rest::ConversionError&) {
    Say("FAIL", "the service port \"" + fields.port +
                    "\" is not a number (the next start replaces it with 9087)");
    ++problems;
  }

  db::ConnectionSettings db = install.Database(fields.address, install.db_password);
  // Replaces the wait that Database() worked out; both connection attempts below use it.
  db.connect_timeout_s = 5;
  // Built from the parts without the password, so it can go into any message.
  std::string where = db.user + "@" + db.host + ":" + std::to_string(db.port) + "/" + db.database;
  Say("ok  ", "database link: " + install.DatabaseSecurity());
  db::Connection conn;
  try {
    conn.Open(db);
    std::string cipher = conn.TlsCipher();
    Say("ok  ", "database " + where + " answers (server " + conn.ServerVersion() +
                    (cipher.empty() ? ", no TLS)" : ", encrypted with " + cipher + ")"));
  } catch (const db::DbError& first) {
    bool fallback_ok = false;
    if (!install.db_fallback_password.empty()) {
      db.password = install.db_fallback_password;
      try {
        conn.Open(db);
        fallback_ok = true;
        Say("WARN",
            "database " + where + " refused the database password but took the fallback one");
      } catch (const db::DbError&) {
      }
    }
    if (!fallback_ok) {
      // Reports the first attempt's error, not the one from the fallback password.
      Say("FAIL", "database " + where + " cannot be reached: " + first.what());
      ++problems;
    }
  }
  // Reached after either attempt, hence the test that one of them left the connection open.
  if (conn.IsOpen() && conn.LowerCaseTableNames() == 0)
    Say("WARN",
        "the database compares table names with letter case (lower_case_table_names=0); "
        "the service expects lower_case_table_names=1");
  if (problems == 0) Say("ok  ", "ready to serve");
  return problems == 0 ? 0 : 1;
}

}  // namespace orvane::shell
