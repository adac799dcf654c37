/*
 * Runs a real HttpsServer for tests, with the clock fixed and the registry, certificate store, TLS
 * bindings and accounts replaced by in-memory versions. A server certificate is added to the
 * store, and StartServer binds it to whatever port the server picked. Connect then opens TLS
 * clients against that port, and TearDown stops any started server. RecordingHandler turns a test
 * script into a RequestHandler: it logs each request under a mutex and gives a default sent XML
 * reply before the script may change it.
 */
#pragma once

// A running HttpsServer on a free loopback port with an in-memory certificate store and TLS
// binding, and a request handler the test scripts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/cert_store.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "test_certificates.h"
#include "tls_test_client.h"
#include "xmlapi/http/https_server.h"

namespace xmlapi::testing {

// The clock is pinned here, so certificates made valid from one hour before to one year after are
// valid throughout a test.
inline constexpr int64_t kServerTestTime = 1'700'000'000;
inline constexpr int64_t kOneYear = 365 * 24 * 3600;

class HttpsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-memory services must be in place before AddServerCertificate writes to the store.
    platform::SetClockForTest(kServerTestTime);
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetCertificateStore(platform::NewMemoryCertificateStore());
    platform::SetTlsBindings(platform::NewMemoryTlsBindings());
    platform::SetAccounts(platform::NewMemoryAccounts());
    server_certificate_ = AddServerCertificate("desktop.example.test");
  }

  void TearDown() override {
    // server_ is null when a test never started a server.
    if (server_ != nullptr) server_->Stop();
    platform::ResetClockForTest();
  }

  static platform::testing::TestCertificate AddServerCertificate(const std::string& name) {
    platform::testing::CertificateParams params;
    params.common_name = name;
    params.not_before = kServerTestTime - 3600;
    params.not_after = kServerTestTime + kOneYear;
    platform::testing::TestCertificate certificate = platform::testing::MakeTestCertificate(params);
    platform::StoredCertificate added;
    EXPECT_EQ(platform::CertificateStoreService().Add("My", certificate.der, certificate.key_pem,
                                                      "", &added),
              0u);
    return certificate;
  }

  static std::vector<uint8_t> Thumbprint(const std::vector<uint8_t>& der) {
    platform::CertificateFacts facts;
    EXPECT_EQ(platform::ReadCertificateFacts(der, &facts), 0u);
    // The SHA-1 from ReadCertificateFacts serves as the binding's certificate hash.
    return facts.sha1;
  }

  // Binds `certificate` to the server's port (replacing the binding).
  void Bind(const std::vector<uint8_t>& certificate_der, uint32_t flags = 0) {
    // Deleting first lets Set install the new binding even when one already exists on this port.
    platform::TlsBindingService().Delete("0.0.0.0", server_->port());
    platform::TlsBinding binding;
    binding.port = server_->port();
    binding.certificate_hash = Thumbprint(certificate_der);
    binding.flags = flags;
    ASSERT_EQ(platform::TlsBindingService().Set(binding), 0u);
  }

  // Starts the server on a free port, bound to the test's server certificate.
  void StartServer(RequestHandler handler, ListenerOptions options = {},
                   bool certificate_endpoint = false, uint32_t binding_flags = 0) {
    // Port 0 lets the server pick a free port, which Bind reads back, so Bind can only run after
    // Start succeeds.
    options.io_threads = 2;
    server_ = std::make_unique<HttpsServer>(0, certificate_endpoint, options, std::move(handler));
    ListenerError error;
    ASSERT_TRUE(server_->Start(&error)) << std::hex << error.hresult;
    Bind(server_certificate_.der, binding_flags);
  }

  std::unique_ptr<TlsTestClient> Connect() {
    auto client = std::make_unique<TlsTestClient>();
    EXPECT_TRUE(client->Connect(server_->port()));
    return client;
  }

  platform::testing::TestCertificate server_certificate_;
  std::unique_ptr<HttpsServer> server_;
};

// A request handler that records what it saw and answers with a scripted reply.
class RecordingHandler {
 public:
  using Script = std::function<void(const HttpRequest&, HttpReply*)>;

  explicit RecordingHandler(Script script = nullptr) : script_(std::move(script)) {}

  RequestHandler AsHandler() {
    return [this](const HttpRequest& request, HttpReply* reply) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // Defaults are set before the script runs, so a script changes only what its test is about
      // and sees a request already recorded.
      reply->sent = true;
      reply->content_type = "text/xml;charset=UTF-8";
      reply->body = "<broker/>";
      if (script_) script_(request, reply);
    };
  }

  std::vector<HttpRequest> Requests() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can read it while handler threads keep appending.
    return requests_;
  }

 private:
  Script script_;
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;  // guarded by mutex_
};

}  // namespace xmlapi::testing
