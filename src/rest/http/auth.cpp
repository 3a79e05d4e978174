// Basic authentication.
#include "rest/http/auth.hpp"

#include "rest/dispatch.hpp"
#include "rest/protocol/base64.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {
namespace {

// Compares without an early exit, so the time taken does not tell how much matched.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  // Unequal sizes must count on their own: the loop pads the shorter text with zeros, so "a" and
  // "a\0" would otherwise match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string_view Scheme(std::string_view authorization) {
  std::string_view v = Trim(authorization);
  // Without a space, find gives npos and the whole header is the scheme.
  return v.substr(0, v.find(' '));
}

}  // namespace

bool IsUnsupportedScheme(std::string_view authorization) {
  // A missing header is no unsupported scheme; whether the request needs credentials is left to
  // Allows.
  if (IsBlank(authorization)) return false;
  return !EqualsNoCase(Scheme(authorization), "Basic");
}

BasicCredentials DecodeBasic(std::string_view authorization) {
  BasicCredentials c;
  std::string_view v = Trim(authorization);
  if (!EqualsNoCase(Scheme(v), "Basic")) return c;
  // The scheme check above guarantees the five characters skipped here.
  auto decoded = Base64DecodeStrict(Trim(v.substr(5)));
  if (!decoded) return c;
  // Splits at the first colon, so "u:a:b" gives user "u" and password "a:b"; without a colon the
  // whole text is the user.
  size_t colon = decoded->find(':');
  c.user = decoded->substr(0, colon);
  c.password = colon == std::string::npos ? std::string() : decoded->substr(colon + 1);
  c.present = true;
  return c;
}

bool BasicAuth::Allows(const EventTable& layout, std::string_view execution_path,
                       RequestMethod kind, std::string_view raw_authorization,
                       const BasicCredentials& credentials) const {
  if (!NeedsAuthorization(layout, execution_path, kind)) return true;
  std::string user = credentials.user, password = credentials.password;
  // Credentials stay empty when DecodeBasic gave nothing, for example when its strict decoding
  // failed.
  if (user.empty() && password.empty()) {
    // The header as it stands, base64 or not.
    std::string rest = ReplaceAll(raw_authorization, "Basic ", "");
    std::string text = Base64DecodeLenient(rest);
    size_t colon = text.find(':');
    user = text.substr(0, colon);
    password = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  }
  // Both comparisons run before they are combined, so a wrong user name does not skip the password
  // check.
  bool user_ok = ConstantTimeEquals(user, user_name_);
  bool password_ok = ConstantTimeEquals(password, password_);
  return user_ok && password_ok;
}

}  // namespace orvane::rest::http
