// Installation settings from the environment and the secrets file.
#include "shell/install_settings.hpp"

#include <cstdlib>
#include <fstream>

#include "rest/protocol/regional.hpp"
#include "rest/protocol/text.hpp"
#include "shell/platform.hpp"

extern char** environ;

namespace orvane::shell {
namespace {

constexpr const char* kKeys[] = {"ORVANE_SERVICE_USER",
                                 "ORVANE_SERVICE_PASSWORD",
                                 "ORVANE_DB_PASSWORD",
                                 "ORVANE_DB_FALLBACK_PASSWORD",
                                 "ORVANE_DB_PORT",
                                 "ORVANE_DB_NAME",
                                 "ORVANE_DB_USER",
                                 "ORVANE_IP_PAGE_URL",
                                 "ORVANE_REQUEST_TIMEOUT_MS",
                                 "ORVANE_MAX_CONNECTIONS",
                                 "ORVANE_MAX_BODY_BYTES",
                                 "ORVANE_IO_THREADS",
                                 "ORVANE_MAX_WORKERS",
                                 "ORVANE_ACCESS_LOG",
                                 "ORVANE_DB_READ_TIMEOUT_S",
                                 "ORVANE_DB_POOL_SIZE",
                                 "ORVANE_DB_POOL_IDLE_S",
                                 "ORVANE_DB_POOL_LIFETIME_S",
                                 "ORVANE_TLS_PORT",
                                 "ORVANE_TLS_CERT_FILE",
                                 "ORVANE_TLS_KEY_FILE"};

bool IsKnownKey(std::string_view key) {
  for (const char* k : kKeys)
    if (key == k) return true;
  for (std::string_view k : services::kStatusPageSettingNames)
    if (key == k) return true;
  return false;
}

void ReadSecretsFile(const std::string& path, std::map<std::string, std::string>& values,
                     InstallSettings& out) {
  std::ifstream in(PathFromUtf8(path));
  if (!in) {
    out.errors.push_back("The secrets file " + path + " cannot be read.");
    return;
  }
  if (IsReadableByOthers(path))
    out.warnings.push_back("The secrets file " + path +
                           " can be read by other users; make it readable by the service "
                           "account only (" + OwnerOnlyAdvice() + ").");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view t = rest::Trim(line);
    if (t.empty() || t.front() == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(rest::Trim(t.substr(0, eq)));
    std::string value(rest::Trim(t.substr(eq + 1)));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (IsKnownKey(key))
      values.emplace(key, value);  // the environment, read first, wins
    else
      out.warnings.push_back("The secrets file " + path + " names an unknown setting " + key +
                             "; it is ignored.");
  }
}

template <typename T>
void ReadNumber(const std::map<std::string, std::string>& values, const char* key, T& target,
                long long min, long long max, InstallSettings& out) {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return;
  try {
    long long v = rest::StrToInt64(it->second);
    if (v < min || v > max) throw rest::ConversionError("out of range");
    target = static_cast<T>(v);
  } catch (const rest::ConversionError&) {
    out.errors.push_back(std::string(key) + " must be a whole number from " + std::to_string(min) +
                         " to " + std::to_string(max) + ".");
  }
}

// The listener opens the files at each start; a missing one is better found before the
// program starts serving only the plain port and retrying the other every few seconds.
void CheckTlsFiles(InstallSettings& s) {
  if (s.tls_port == 0) return;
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
  check(s.tls_cert_file, "ORVANE_TLS_CERT_FILE", "certificate");
  if (check(s.tls_key_file, "ORVANE_TLS_KEY_FILE", "key") && IsReadableByOthers(s.tls_key_file))
    s.warnings.push_back("The TLS key file " + s.tls_key_file +
                         " can be read by other users; make it readable by the service account "
                         "only (chmod 600).");
}

}  // namespace

InstallSettings InstallSettings::FromMap(const std::map<std::string, std::string>& input) {
  InstallSettings s;
  std::map<std::string, std::string> values = input;
  if (auto it = input.find("ORVANE_SECRETS_FILE"); it != input.end() && !it->second.empty())
    ReadSecretsFile(it->second, values, s);

  auto text = [&](const char* key, std::string& target) {
    if (auto it = values.find(key); it != values.end() && !it->second.empty()) target = it->second;
  };
  text("ORVANE_SERVICE_USER", s.service_user);
  text("ORVANE_SERVICE_PASSWORD", s.service_password);
  text("ORVANE_DB_PASSWORD", s.db_password);
  text("ORVANE_DB_FALLBACK_PASSWORD", s.db_fallback_password);
  text("ORVANE_DB_NAME", s.db_name);
  text("ORVANE_DB_USER", s.db_user);
  text("ORVANE_IP_PAGE_URL", s.ip_page_url);
  ReadNumber(values, "ORVANE_DB_PORT", s.db_port, 1, 65535, s);
  ReadNumber(values, "ORVANE_DB_READ_TIMEOUT_S", s.db_read_timeout_s, 1, 86400, s);
  ReadNumber(values, "ORVANE_DB_POOL_SIZE", s.db_pool.size, 0, 10000, s);
  int64_t idle_s = s.db_pool.idle_timeout.count(), lifetime_s = s.db_pool.lifetime.count();
  ReadNumber(values, "ORVANE_DB_POOL_IDLE_S", idle_s, 1, 86400, s);
  ReadNumber(values, "ORVANE_DB_POOL_LIFETIME_S", lifetime_s, 1, 864000, s);
  s.db_pool.idle_timeout = std::chrono::seconds(idle_s);
  s.db_pool.lifetime = std::chrono::seconds(lifetime_s);
  ReadNumber(values, "ORVANE_REQUEST_TIMEOUT_MS", s.limits.request_timeout_ms, 100, 3600000, s);
  ReadNumber(values, "ORVANE_MAX_CONNECTIONS", s.limits.max_connections, 1, 1000000, s);
  ReadNumber(values, "ORVANE_MAX_BODY_BYTES", s.limits.max_body_bytes, 1024,
             16ll * 1024 * 1024 * 1024, s);
  ReadNumber(values, "ORVANE_IO_THREADS", s.limits.io_threads, 1, 64, s);
  ReadNumber(values, "ORVANE_MAX_WORKERS", s.limits.max_workers, 1, 100000, s);
  ReadNumber(values, "ORVANE_TLS_PORT", s.tls_port, 0, 65535, s);
  text("ORVANE_TLS_CERT_FILE", s.tls_cert_file);
  text("ORVANE_TLS_KEY_FILE", s.tls_key_file);
  CheckTlsFiles(s);
  if (auto it = values.find("ORVANE_ACCESS_LOG"); it != values.end() && !it->second.empty())
    s.access_log = !(it->second == "0" || rest::EqualsNoCase(it->second, "false") ||
                     rest::EqualsNoCase(it->second, "off") || rest::EqualsNoCase(it->second, "no"));

  s.status_page = services::StatusPageSettings::FromValues(
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
      });

  if (s.service_password.empty())
    s.errors.push_back(
        "No service password: set ORVANE_SERVICE_PASSWORD (or put it in the file named by "
        "ORVANE_SECRETS_FILE). The app signs in with it.");
  return s;
}

InstallSettings InstallSettings::Load() {
  std::map<std::string, std::string> values;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(kv.substr(0, eq));
    if (key.rfind("ORVANE_", 0) == 0) values.emplace(key, std::string(kv.substr(eq + 1)));
  }
  return FromMap(values);
}

}  // namespace orvane::shell
