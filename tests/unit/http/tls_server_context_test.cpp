/*
 * Tests NewServerTlsContext, which builds an OpenSSL server context from a DER certificate and a
 * PEM key; it returns 0 on success, or a code with error text on failure. Each test makes a
 * context from a generated certificate and reads its settings back through OpenSSL getters. The
 * tests cover the protocol range and options, the offered cipher suites, switching session
 * resumption off, and refusal of unusable inputs.
 */
#include "xmlapi/http/tls_server_context.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "test_certificates.h"

namespace xmlapi {
namespace {

// Generates a certificate and key for the given common name with a fixed validity window, so every
// test gets the same kind of input.
platform::testing::TestCertificate Certificate(const char* name) {
  platform::testing::CertificateParams params;
  params.common_name = name;
  params.not_before = 1'700'000'000;
  params.not_after = 1'800'000'000;
  return platform::testing::MakeTestCertificate(params);
}

class TlsServerContextTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT, so a failure still returns the context, possibly null, with
  // the error text printed.
  TlsContext Make(bool session_resumption) {
    TlsContext context;
    std::string error;
    EXPECT_EQ(NewServerTlsContext(certificate_.der, certificate_.key_pem, session_resumption,
                                  &context, &error),
              0u)
        << error;
    return context;
  }

  platform::testing::TestCertificate certificate_ = Certificate("desktop.example.test");
};

TEST_F(TlsServerContextTest, OffersOnlyTls12And13WithServerPreferenceAndNoRenegotiation) {
  TlsContext context = Make(true);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.get()), TLS1_3_VERSION);
  uint64_t options = SSL_CTX_get_options(context.get());
  EXPECT_NE(options & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
  EXPECT_NE(options & SSL_OP_NO_COMPRESSION, 0u);
  EXPECT_NE(options & SSL_OP_NO_RENEGOTIATION, 0u);
}

TEST_F(TlsServerContextTest, EverySuiteIsForwardSecretAndAead) {
  TlsContext context = Make(true);
  SSL* ssl = SSL_new(context.get());
  // The get1 call returns a new stack that the caller frees, which happens at the end together
  // with the SSL.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl);
  ASSERT_NE(ciphers, nullptr);
  int tls12 = 0;
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    std::string name = SSL_CIPHER_get_name(cipher);
    EXPECT_EQ(SSL_CIPHER_is_aead(cipher), 1) << name;
    // TLS 1.3 suites report NID_kx_any because the key exchange is chosen apart from the suite, so
    // only TLS 1.2 suites are checked for ECDHE.
    if (SSL_CIPHER_get_kx_nid(cipher) == NID_kx_any) continue;  // a TLS 1.3 suite
    ++tls12;
    EXPECT_EQ(SSL_CIPHER_get_kx_nid(cipher), NID_kx_ecdhe) << name;
  }
  // At least one TLS 1.2 suite must remain, or clients limited to 1.2 could not connect.
  EXPECT_GT(tls12, 0);
  sk_SSL_CIPHER_free(ciphers);
  SSL_free(ssl);
}

TEST_F(TlsServerContextTest, ResumptionCanBeTurnedOffForFullHandshakes) {
  TlsContext resuming = Make(true);
  TlsContext full = Make(false);
  // With resumption on, the session cache is active and tickets are allowed; turning it off
  // disables the cache, sets no-ticket, and issues zero TLS 1.3 tickets.
  EXPECT_NE(SSL_CTX_get_session_cache_mode(resuming.get()), SSL_SESS_CACHE_OFF);
  EXPECT_EQ(SSL_CTX_get_options(resuming.get()) & SSL_OP_NO_TICKET, 0u);
  EXPECT_EQ(SSL_CTX_get_session_cache_mode(full.get()), SSL_SESS_CACHE_OFF);
  EXPECT_NE(SSL_CTX_get_options(full.get()) & SSL_OP_NO_TICKET, 0u);
  EXPECT_EQ(SSL_CTX_get_num_tickets(full.get()), 0u);
}

TEST_F(TlsServerContextTest, RefusesACertificateOrKeyItCannotUse) {
  platform::testing::TestCertificate other = Certificate("other.example.test");
  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    std::string key;
  };
  const Case kCases[] = {
      {"key of another certificate", certificate_.der, other.key_pem},
      {"no key", certificate_.der, ""},
      {"not a certificate", {1, 2, 3}, certificate_.key_pem},
  };
  for (const Case& c : kCases) {
    TlsContext context;
    std::string error;
    // Each unusable input returns 13, leaves the context null and fills in the error text.
    EXPECT_EQ(NewServerTlsContext(c.der, c.key, true, &context, &error), 13u) << c.name;
    EXPECT_EQ(context, nullptr) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

}  // namespace
}  // namespace xmlapi
