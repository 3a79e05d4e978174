// Basic authentication of the service's callers.
#pragma once

#include <string>
#include <string_view>

#include "rest/event_table.hpp"

namespace orvane::rest::http {

struct BasicCredentials {
  std::string user;
  std::string password;
  bool present = false;  // the HTTP layer decoded a Basic header
};

// Authorization header of a scheme other than Basic (answered by the HTTP layer with 401).
bool IsUnsupportedScheme(std::string_view authorization);
// The HTTP layer's decoding of a Basic header; nothing when the header is absent or not base64.
BasicCredentials DecodeBasic(std::string_view authorization);

class BasicAuth {
 public:
  BasicAuth() = default;
  BasicAuth(std::string user, std::string password)
      : user_name_(std::move(user)), password_(std::move(password)) {}
  void SetUserName(std::string v) { user_name_ = std::move(v); }
  void SetPassword(std::string v) { password_ = std::move(v); }
  const std::string& UserName() const { return user_name_; }

  // Accepts or refuses a request: user and password are compared exactly, in constant time.
  bool Allows(const EventTable& layout, std::string_view execution_path,
                    RequestMethod kind, std::string_view raw_authorization,
                    const BasicCredentials& credentials) const;

 private:
  std::string user_name_;
  std::string password_;
};

inline constexpr std::string_view kUnauthorizedText = "HTTP/1.1 401 Unauthorized";
inline constexpr std::string_view kUnsupportedSchemeText = "Unsupported authorization scheme.";

}  // namespace orvane::rest::http
