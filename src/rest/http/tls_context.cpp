// The TLS policy on OpenSSL, and the certificate check --check-config runs with it.
#include "rest/http/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <stdexcept>

#include "rest/http/listener.hpp"

namespace orvane::rest::http {

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2 suites: forward secrecy and authenticated encryption only, in this order whatever the
// client prefers (TLS 1.3 suites are all of that kind and keep OpenSSL's defaults).
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384";

void RequireReadable(const std::string& path, const char* what) {
  if (path.empty()) throw std::runtime_error(std::string("No TLS ") + what + " file set.");
  if (!std::ifstream(path))
    throw std::runtime_error(std::string("The TLS ") + what + " file " + path + " cannot be read.");
}

}  // namespace

// No compression (CRIME) and no renegotiation (a client could make the server redo expensive
// handshakes on one connection).
void ConfigureTls(ssl::context& ctx, const std::string& cert_file, const std::string& key_file) {
  RequireReadable(cert_file, "certificate");
  RequireReadable(key_file, "key");
  // What OpenSSL queued about a failure must not linger into this thread's next TLS call.
  auto fail = [](const std::string& text) {
    ERR_clear_error();
    throw std::runtime_error(text);
  };
  SSL_CTX* h = ctx.native_handle();
  SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION);
  SSL_CTX_set_options(
      h, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(h, kTls12Ciphers) != 1)
    fail("OpenSSL offers none of the TLS 1.2 cipher suites the server uses.");
  // Key exchange on the fast curves only: a client asking for a large finite-field group
  // (ffdhe8192) would cost the network thread a hundred times an X25519 handshake.
  if (SSL_CTX_set1_groups_list(h, kKeyExchangeGroups) != 1)
    fail("OpenSSL offers none of the key exchange groups the server uses.");
  // A key with a passphrase would otherwise make OpenSSL ask for it on the terminal.
  ctx.set_password_callback(
      [](std::size_t, ssl::context::password_purpose) { return std::string(); });
  boost::system::error_code ec;
  ctx.use_certificate_chain_file(cert_file, ec);
  if (ec)
    fail("The TLS certificate file " + cert_file + " holds no usable PEM certificate chain (" +
         ec.message() + ").");
  ctx.use_private_key_file(key_file, ssl::context::pem, ec);
  bool mismatch =
      ec && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH;
  if (ec && !mismatch)
    fail("The TLS key file " + key_file +
         " holds no usable PEM private key without a passphrase (" + ec.message() + ").");
  if (mismatch || SSL_CTX_check_private_key(h) != 1)
    fail("The TLS key file " + key_file + " does not belong to the certificate in " + cert_file +
         ".");
}

TlsCertificateInfo HttpListener::CheckTlsFiles(const std::string& cert_file,
                                               const std::string& key_file) {
  TlsCertificateInfo info;
  try {
    ssl::context ctx(ssl::context::tls_server);
    ConfigureTls(ctx, cert_file, key_file);
    if (X509* cert = SSL_CTX_get0_certificate(ctx.native_handle())) {
      char name[512];
      X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
      info.subject = name;
      const ASN1_TIME* until = X509_get0_notAfter(cert);
      info.expired = X509_cmp_current_time(until) < 0;
      if (BIO* bio = BIO_new(BIO_s_mem())) {
        ASN1_TIME_print(bio, until);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (n > 0) info.not_after.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
      }
    }
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
  return info;
}

}  // namespace orvane::rest::http
