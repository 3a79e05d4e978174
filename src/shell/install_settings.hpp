// Installation settings: credentials, database location and the service's limits. They come
// from ORVANE_* environment variables, or from a KEY=VALUE file named by ORVANE_SECRETS_FILE
// (the environment wins). Passwords never leave this struct except to their one consumer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/connection_pool.hpp"
#include "rest/http/listener.hpp"
#include "services/status_page.hpp"

namespace orvane::shell {

struct InstallSettings {
  std::string service_user = "root";
  std::string service_password;
  std::string db_password;
  std::string db_fallback_password;
  int db_port = 3306;
  std::string db_name = "roziza";
  std::string db_user = "root";
  int db_read_timeout_s = 60;  // a stalled database ends a statement after this
  // TLS to the database; the CA file is required to verify. The RSA key file, when set, is the
  // MySQL server's key for sign-ins without TLS (otherwise the server is asked for it).
  db::TlsMode db_tls = db::TlsMode::kOff;
  std::string db_tls_ca_file;
  std::string db_rsa_key_file;
  db::PoolLimits db_pool;
  services::StatusPageSettings status_page;  // branding of the service-order status page
  std::string ip_page_url;  // the page that shows the caller's IP address; empty: none
  rest::http::ListenerLimits limits;
  int large_reply_mb = 16;  // whole client lists built or being sent at once share this much
  bool access_log = true;
  // How long an upload sent again is recognised as one already stored (orders: their day only).
  int retry_window_days = 7;
  // The address both ports listen on: every address by default; 127.0.0.1 behind a reverse
  // proxy on the same machine, or the address of one network card.
  std::string listen_address = "0.0.0.0";
  // HTTPS beside the plain port: 0 leaves it off; otherwise both PEM files must be readable.
  int tls_port = 0;
  bool https_only = false;  // the plain port stays closed (needs tls_port)
  std::string tls_cert_file;
  std::string tls_key_file;

  // Problems that prevent the service from starting (no service password, a limit that is not
  // a number); empty when the settings are usable.
  std::vector<std::string> errors;
  // Worth telling the operator, not fatal (a secrets file others can read).
  std::vector<std::string> warnings;

  // How the service reaches its database at `host` with `password`.
  db::ConnectionSettings Database(const std::string& host, const std::string& password) const;
  // The database link's protection in words, for the operator.
  std::string DatabaseSecurity() const;

  // A password this short is refused on a new install, and only warned about on an install
  // that served before the rule: the phones carry it, and changing it means changing them all.
  static constexpr size_t kMinServicePasswordLength = 12;  // characters
  // The file, beside the settings file, that marks an install as older than the rule. The
  // package and the Windows setup leave it when they upgrade an install.
  static constexpr const char* kExistingInstallMarker = "existing-install";
  // Adds the error or the warning for a short service password.
  void CheckServicePassword(bool existing_install);

  // Reads the process environment (and the secrets file it names); `settings_file` is the
  // settings file the service uses, beside which an existing install is marked.
  static InstallSettings Load(const std::string& settings_file);
  // The same from an explicit map, for tests.
  static InstallSettings FromMap(const std::map<std::string, std::string>& values);
};

}  // namespace orvane::shell
