// Installation settings from the environment and the secrets file.
#include "shell/install_settings.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <type_traits>

#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"
#include "shell/platform.hpp"

// Turns ORVANE_ environment variables and an optional secrets file into one settings object,
// collecting problems as text in its errors and warnings instead of stopping at the first. Load
// gathers the variables and hands them to FromMap, which merges the file, runs the table of
// readers from Settings() and then checks how the values fit together. Those checks must follow
// the readers, since they look at the finished members. Load finishes with the password's length,
// which depends on a marker file beside the settings file. Database() and DatabaseSecurity() draw
// on the finished object.
extern char** environ;

namespace orvane::shell {
namespace {

using Values = std::map<std::string, std::string>;

// One installation setting: its variable and how its value is read into the settings. Defaults
// are the members' own (install_settings.hpp); an empty value leaves the default.
struct Setting {
  // A view, so the name must outlive the table; the string literals in Settings() do.
  std::string_view key;
  // FromMap calls this only with a value that is not empty.
  std::function<void(InstallSettings&, const std::string& value)> read;
};

template <typename Member>
Setting Text(std::string_view key, Member member) {
  // The accessor returns a reference to the field inside whichever settings object is passed, so
  // the table is tied to no object. The text is stored as it came.
  return {key, [member](InstallSettings& s, const std::string& v) { member(s) = v; }};
}

// A whole number from `min` to `max`; anything else is an error that stops the start.
template <typename Member>
Setting Number(std::string_view key, long long min, long long max, Member member) {
  return {key, [=](InstallSettings& s, const std::string& v) {
            // Stays empty when the text is no number, so "abc" and an out-of-range 70000 both end
            // in the same message.
            std::optional<long long> n;
            try {
              n = rest::ParseInt64(v);
            } catch (const rest::ConversionError&) {
            }
            if (!n || *n < min || *n > max) {
              s.errors.push_back(std::string(key) + " must be a whole number from " +
                                 std::to_string(min) + " to " + std::to_string(max) + ".");
              // The member keeps its default after an error.
              return;
            }
            auto& target = member(s);
            // Converts to the member's own type, which need not be a plain integer; it must only
            // be constructible from a whole number. The range in the table has to fit that type,
            // since nothing is checked after this point.
            target = std::decay_t<decltype(target)>(*n);
          }};
}

// On unless "0", "false", "off" or "no".
template <typename Member>
Setting Switch(std::string_view key, Member member) {
  // Any other text turns the setting on, even a word such as "disabled".
  return {key, [member](InstallSettings& s, const std::string& v) {
            member(s) = !(v == "0" || rest::EqualsNoCase(v, "false") ||
                          rest::EqualsNoCase(v, "off") || rest::EqualsNoCase(v, "no"));
          }};
}

bool IsIpAddress(const std::string& text) {
  boost::system::error_code ec;
  // This form reports a bad address through the error code instead of throwing. It takes both IPv4
  // and IPv6.
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

// IP addresses separated by commas or spaces; one that is not an address stops the start.
template <typename Member>
Setting AddressList(std::string_view key, Member member) {
  return {key, [key, member](InstallSettings& s, const std::string& v) {
            std::vector<std::string>& list = member(s);
            // A list given in the settings replaces the default one and does not add to it.
            list.clear();
            size_t at = 0;
            while (at < v.size()) {
              size_t end = v.find_first_of(", ", at);
              if (end == std::string::npos) end = v.size();
              std::string item(rest::Trim(std::string_view(v).substr(at, end - at)));
              at = end + 1;
              if (item.empty()) continue;
              if (!IsIpAddress(item)) {
                s.errors.push_back(std::string(key) + ": " + item + " is not an IP address.");
                // Goes on after a bad item, so that every wrong address in the list is reported at
                // once.
                continue;
              }
              list.push_back(item);
            }
          }};
}

// Writes db_tls directly, because the value is one of three words and not free text. An unknown
// word adds an error and leaves the mode as it was.
Setting TlsChoice(std::string_view key) {
  return {key, [key](InstallSettings& s, const std::string& v) {
            if (rest::EqualsNoCase(v, "off"))
              s.db_tls = db::TlsMode::kOff;
            else if (rest::EqualsNoCase(v, "required"))
              s.db_tls = db::TlsMode::kRequired;
            else if (rest::EqualsNoCase(v, "verify"))
              s.db_tls = db::TlsMode::kVerify;
            else
              s.errors.push_back(std::string(key) + " must be off, required or verify.");
          }};
}

// Makes an accessor for a member, nested ones such as limits.workers included. The reference
// return type is essential: with a plain auto the readers would assign to a copy and the setting
// would be lost.
#define ORVANE_MEMBER(path)          \
  [](InstallSettings & s) -> auto& { \
    return s.path;                   \
  }

// Every setting, in the order they are read (and their errors reported). The status page's own
// settings are read by StatusPageSettings.
const std::vector<Setting>& Settings() {
  // Built once, at the first call, and shared from then on. A new setting needs a line here, which
  // also makes its name known to the secrets file.
  static const std::vector<Setting> kSettings = {
      // The app's credentials, the database, the console's IP page.
      Text("ORVANE_SERVICE_USER", ORVANE_MEMBER(service_user)),
      Text("ORVANE_SERVICE_PASSWORD", ORVANE_MEMBER(service_password)),
      Text("ORVANE_DB_PASSWORD", ORVANE_MEMBER(db_password)),
      Text("ORVANE_DB_FALLBACK_PASSWORD", ORVANE_MEMBER(db_fallback_password)),
      Text("ORVANE_DB_NAME", ORVANE_MEMBER(db_name)),
      Text("ORVANE_DB_USER", ORVANE_MEMBER(db_user)),
      Text("ORVANE_IP_PAGE_URL", ORVANE_MEMBER(ip_page_url)),
      Number("ORVANE_DB_PORT", 1, 65535, ORVANE_MEMBER(db_port)),
      Number("ORVANE_DB_READ_TIMEOUT_S", 1, 86400, ORVANE_MEMBER(db_read_timeout_s)),
      TlsChoice("ORVANE_DB_TLS"),
      Text("ORVANE_DB_TLS_CA_FILE", ORVANE_MEMBER(db_tls_ca_file)),
      Text("ORVANE_DB_RSA_PUBLIC_KEY_FILE", ORVANE_MEMBER(db_rsa_key_file)),
      // The connection pool.
      Number("ORVANE_DB_POOL_SIZE", 0, 10000, ORVANE_MEMBER(db_pool.size)),
      Number("ORVANE_DB_POOL_IDLE_S", 1, 86400, ORVANE_MEMBER(db_pool.idle_timeout)),
      Number("ORVANE_DB_POOL_LIFETIME_S", 1, 864000, ORVANE_MEMBER(db_pool.lifetime)),
      // The listener.
      Number("ORVANE_REQUEST_TIMEOUT_MS", 100, 3600000, ORVANE_MEMBER(limits.request_timeout_ms)),
      Number("ORVANE_MAX_CONNECTIONS", 1, 1000000, ORVANE_MEMBER(limits.max_connections)),
      Number("ORVANE_MAX_CONNECTIONS_PER_ADDRESS", 1, 1000000,
             ORVANE_MEMBER(limits.max_connections_per_address)),
      AddressList("ORVANE_TRUSTED_ADDRESSES", ORVANE_MEMBER(limits.trusted_addresses)),
      Number("ORVANE_MAX_BODY_BYTES", 1024, 16ll * 1024 * 1024 * 1024,
             ORVANE_MEMBER(limits.max_body_bytes)),
      Number("ORVANE_BODY_BYTES_IN_FLIGHT", 1024, 1024ll * 1024 * 1024 * 1024,
             ORVANE_MEMBER(limits.body_bytes_in_flight)),
      Number("ORVANE_IO_THREADS", 1, 64, ORVANE_MEMBER(limits.io_threads)),
      Number("ORVANE_WORKERS", 0, 100000, ORVANE_MEMBER(limits.workers)),
      Number("ORVANE_MAX_WORKERS", 1, 100000, ORVANE_MEMBER(limits.max_workers)),
      Number("ORVANE_MAX_PARAMS", 50, 1000000, ORVANE_MEMBER(limits.max_params)),
      Number("ORVANE_LARGE_REPLY_MB", 1, 65536, ORVANE_MEMBER(large_reply_mb)),
      Text("ORVANE_LISTEN_ADDRESS", ORVANE_MEMBER(listen_address)),
      Number("ORVANE_TLS_PORT", 0, 65535, ORVANE_MEMBER(tls_port)),
      Switch("ORVANE_HTTPS_ONLY", ORVANE_MEMBER(https_only)),
      Text("ORVANE_TLS_CERT_FILE", ORVANE_MEMBER(tls_cert_file)),
      Text("ORVANE_TLS_KEY_FILE", ORVANE_MEMBER(tls_key_file)),
      Switch("ORVANE_ACCESS_LOG", ORVANE_MEMBER(access_log)),
      Number("ORVANE_RETRY_WINDOW_DAYS", 1, 366, ORVANE_MEMBER(retry_window_days)),
  };
  return kSettings;
}

#undef ORVANE_MEMBER

bool IsKnownKey(std::string_view key) {
  for (const Setting& setting : Settings())
    if (key == setting.key) return true;
  // The status page's names are not in the table above, so without this loop a secrets file that
  // sets them would draw warnings.
  for (std::string_view k : services::kStatusPageSettingNames)
    if (key == k) return true;
  return false;
}

// Adds the file's settings to `values`, which already holds the environment's. Problems go to
// `out`.
void ReadSecretsFile(const std::string& path, std::map<std::string, std::string>& values,
                     InstallSettings& out) {
  std::ifstream in(PathFromUtf8(path));
  if (!in) {
    out.errors.push_back("The secrets file " + path + " cannot be read.");
    return;
  }
  // Only a warning: the values are still read and used.
  if (IsReadableByOthers(path))
    out.warnings.push_back("The secrets file " + path +
                           " can be read by other users; make it readable by the service "
                           "account only (" +
                           OwnerOnlyAdvice() + ").");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view t = rest::Trim(line);
    if (t.empty() || t.front() == '#') continue;
    size_t eq = t.find('=');
    // A line without an equals sign is passed over silently.
    if (eq == std::string_view::npos) continue;
    std::string key(rest::Trim(t.substr(0, eq)));
    std::string value(rest::Trim(t.substr(eq + 1)));
    // Removes one matching pair of quotes. As trimming comes first, quotes are the way to keep
    // spaces at the ends of a value. The size test stops a lone quote from counting as both
    // opening and closing.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // Emplace keeps what is already there, so of two lines with the same key the first one counts.
    if (IsKnownKey(key))
      values.emplace(key, value);  // the environment, read first, wins
    else
      out.warnings.push_back("The secrets file " + path + " names an unknown setting " + key +
                             "; it is ignored.");
  }
}

// The listener opens the files at each start; a missing one is better found before the
// program starts serving only the plain port and retrying the other every few seconds.
void CheckTlsFiles(InstallSettings& s) {
  if (s.https_only && s.tls_port == 0)
    s.errors.push_back(
        "ORVANE_HTTPS_ONLY is set but ORVANE_TLS_PORT is not: with the plain port "
        "closed, HTTPS is the only way in.");
  // With HTTPS off, the certificate and key settings are not looked at, even if they name missing
  // files.
  if (s.tls_port == 0) return;
  // True only when the path is set and the file opens, which lets the caller go on to look at the
  // file's permissions.
  auto check = [&](const std::string& path, const char* key, const char* what) {
    if (path.empty()) {
      s.errors.push_back(std::string("ORVANE_TLS_PORT is set but ") + key +
                         " is not: HTTPS needs the " + what + " (PEM).");
      return false;
    }
    if (!std::ifstream(PathFromUtf8(path))) {
      s.errors.push_back(std::string("The TLS ") + what + " file " + path + " (" + key +
                         ") cannot be read.");
      return false;
    }
    return true;
  };
  // The result is not needed here. The key is checked in any case, so both files can be reported
  // in one start.
  check(s.tls_cert_file, "ORVANE_TLS_CERT_FILE", "certificate");
  if (check(s.tls_key_file, "ORVANE_TLS_KEY_FILE", "key") && IsReadableByOthers(s.tls_key_file))
    s.warnings.push_back("The TLS key file " + s.tls_key_file +
                         " can be read by other users; make it readable by the service account "
                         "only (chmod 600).");
}

// Files of the database link: a missing one would fail every connection, so it stops the start.
void CheckDatabaseFiles(InstallSettings& s) {
  if (s.db_tls == db::TlsMode::kVerify && s.db_tls_ca_file.empty())
    s.errors.push_back(
        "ORVANE_DB_TLS=verify needs ORVANE_DB_TLS_CA_FILE: the CA certificate (PEM) that signed "
        "the database server's certificate.");
  // Runs whatever the TLS mode is, so a path that is set must be readable even with TLS off; an
  // unset path is skipped. The pairs hold pointers, which avoids copying the paths.
  for (auto [path, key] : {std::pair{&s.db_tls_ca_file, "ORVANE_DB_TLS_CA_FILE"},
                           std::pair{&s.db_rsa_key_file, "ORVANE_DB_RSA_PUBLIC_KEY_FILE"}})
    if (!path->empty() && !std::ifstream(PathFromUtf8(*path)))
      s.errors.push_back("The file " + *path + " (" + key + ") cannot be read.");
}
}  // namespace

// Host and password are parameters because they vary between callers and attempts: CheckConfig
// takes the host from the settings file. The rest comes from the members.
db::ConnectionSettings InstallSettings::Database(const std::string& host,
                                                 const std::string& password) const {
  db::ConnectionSettings db;
  db.host = host;
  db.port = db_port;
  db.database = db_name;
  db.user = db_user;
  db.password = password;
  db.read_timeout_s = db_read_timeout_s;
  // One setting bounds both directions; there is no separate limit for writes.
  db.write_timeout_s = db_read_timeout_s;
  // A stalled server accepts the connection and never greets: the wait for its greeting is
  // bounded as a statement's is.
  db.connect_timeout_s = std::min(db.connect_timeout_s, db_read_timeout_s);
  db.tls = db_tls;
  db.tls_ca_file = db_tls_ca_file;
  db.server_public_key_file = db_rsa_key_file;
  return db;
}

std::string InstallSettings::DatabaseSecurity() const {
  switch (db_tls) {
    case db::TlsMode::kRequired:
      return "TLS required (the server's certificate is not verified)";
    case db::TlsMode::kVerify:
      return "TLS required, the server's certificate verified against " + db_tls_ca_file +
             " and its host name";
    // Leaves the switch for the text below, which depends on whether a key file is set.
    case db::TlsMode::kOff:
      break;
  }
  return db_rsa_key_file.empty()
             ? "TLS off (a MySQL sign-in without TLS asks the server for its RSA key)"
             : "TLS off (a MySQL sign-in without TLS encrypts the password with the key in " +
                   db_rsa_key_file + ")";
}

InstallSettings InstallSettings::FromMap(const std::map<std::string, std::string>& input) {
  InstallSettings s;
  // The copy starts with the caller's entries, so the secrets file can only fill the gaps.
  std::map<std::string, std::string> values = input;
  if (auto it = input.find("ORVANE_SECRETS_FILE"); it != input.end() && !it->second.empty())
    ReadSecretsFile(it->second, values, s);

  // Walks the table and not the map, so errors come in the table's order. An empty value is
  // skipped and the default stands.
  for (const Setting& setting : Settings())
    if (auto it = values.find(std::string(setting.key)); it != values.end() && !it->second.empty())
      setting.read(s, it->second);
  CheckTlsFiles(s);
  CheckDatabaseFiles(s);

  // Gets a lookup and not the map itself. Unlike the readers above, it also sees values that are
  // present but empty; nullopt means the name is absent.
  s.status_page = services::StatusPageSettings::FromValues(
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
      });

  // Looked at after the merge, so a password from the secrets file counts.
  if (s.service_password.empty())
    s.errors.push_back(
        "No service password: set ORVANE_SERVICE_PASSWORD (or put it in the file named by "
        "ORVANE_SECRETS_FILE). The app signs in with it.");
  return s;
}

// Adds to errors or warnings, so it has to run before anyone acts on those lists.
void InstallSettings::CheckServicePassword(bool existing_install) {
  if (service_password.empty()) return;  // already an error of its own
  size_t characters = 0;
  // Counts UTF-8 characters, not bytes, by skipping continuation bytes, whose top two bits are 10.
  // "é" is C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, which makes one
  // character.
  for (unsigned char c : service_password) characters += (c & 0xC0) != 0x80;
  if (characters >= kMinServicePasswordLength) return;
  const std::string what = "The service password (ORVANE_SERVICE_PASSWORD) has " +
                           std::to_string(characters) + " characters; at least " +
                           std::to_string(kMinServicePasswordLength) +
                           " make it too slow to guess from the internet.";
  // The same finding stops a new install but only warns an existing one, whose phones still sign
  // in with the old password.
  if (existing_install)
    warnings.push_back(what + " Set a longer one in the settings and on the phones.");
  else
    errors.push_back(what +
                     " An install upgraded from an older version may keep it for now: "
                     "create the file " +
                     std::string(kExistingInstallMarker) + " beside the settings file.");
}

InstallSettings InstallSettings::Load(const std::string& settings_file) {
  std::map<std::string, std::string> values;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // The first equals sign ends the name, so a value may contain more of them.
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(kv.substr(0, eq));
    // Matches the prefix at position 0 only, with letter case; other variables never enter the
    // map.
    if (key.rfind("ORVANE_", 0) == 0) values.emplace(key, std::string(kv.substr(eq + 1)));
  }
  InstallSettings s = FromMap(values);
  std::error_code ec;
  // With the error code, a lookup that fails gives false instead of throwing. The install then
  // counts as new and the stricter rule applies.
  const bool existing = std::filesystem::exists(
      PathFromUtf8(settings_file).parent_path() / kExistingInstallMarker, ec);
  // Kept apart from FromMap, which is given no settings file path and so cannot look for the
  // marker.
  s.CheckServicePassword(existing);
  return s;
}

}  // namespace orvane::shell
