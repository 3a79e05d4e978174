// The server's TLS policy: which protocol versions and cipher suites HTTPS offers, and the
// certificate chain and key it presents. All of OpenSSL stays inside the .cpp.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace orvane::rest::http {

// Applies the policy to `ctx` and loads the PEM certificate chain and private key; throws with
// the reason when the files cannot be used (unreadable, not PEM, key not matching).
void ConfigureTls(boost::asio::ssl::context& ctx, const std::string& cert_file,
                  const std::string& key_file);

}  // namespace orvane::rest::http
