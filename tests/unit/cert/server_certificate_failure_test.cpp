// The server certificate check when the store, the certificate maker or the binding table fail,
// when the binding is already current, and on the poll thread.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cert_test_env.h"
#include "platform/certificate_maker.h"
#include "platform/error.h"
#include "test_certificates.h"
#include "xmlapi/cert/certificate_poll.h"
#include "xmlapi/cert/default_certificate.h"
#include "xmlapi/cert/server_certificate.h"

namespace xmlapi::testing {
namespace {

using platform::testing::MakeTestCertificate;
using platform::testing::TestCertificate;

// An in-memory store whose calls can be made to fail.
class FailingStore : public platform::CertificateStore {
 public:
  // While list_error is nonzero the call returns it without reaching the inner store; at 0 the
  // call passes through. Add and Delete work the same way.
  uint32_t List(std::string_view store,
                std::vector<platform::StoredCertificate>* certificates) override {
    return list_error ? list_error : inner_->List(store, certificates);
  }
  uint32_t Add(std::string_view store, const std::vector<uint8_t>& der,
               const std::string& private_key_pem, const std::string& friendly_name,
               platform::StoredCertificate* added) override {
    return add_error ? add_error : inner_->Add(store, der, private_key_pem, friendly_name, added);
  }
  uint32_t Delete(int64_t id) override { return delete_error ? delete_error : inner_->Delete(id); }
  uint32_t SetFriendlyName(int64_t id, std::string_view name) override {
    // This call and the next two always go to the inner store and cannot be made to fail.
    return inner_->SetFriendlyName(id, name);
  }
  uint32_t GetPrivateKey(int64_t id, std::string* pem) override {
    return inner_->GetPrivateKey(id, pem);
  }
  uint32_t FindByThumbprint(std::string_view store, const std::vector<uint8_t>& sha1,
                            platform::StoredCertificate* certificate) override {
    return inner_->FindByThumbprint(store, sha1, certificate);
  }

  uint32_t list_error = 0;
  uint32_t add_error = 0;
  uint32_t delete_error = 0;

 private:
  std::shared_ptr<platform::CertificateStore> inner_ = platform::NewMemoryCertificateStore();
};

// The platform's certificate maker, whose steps can be made to fail.
class FailingMaker : public platform::CertificateMaker {
 public:
  // Each error field, when nonzero, is returned by its step without calling the real maker; 0 lets
  // the step run.
  uint32_t GenerateKey(int key_bits, platform::CertificateDraft* draft) override {
    return key_error ? key_error : inner_->GenerateKey(key_bits, draft);
  }
  uint32_t CreateSelfSigned(const platform::SelfSignedRequest& request,
                            platform::CertificateDraft* draft) override {
    return certificate_error ? certificate_error : inner_->CreateSelfSigned(request, draft);
  }
  uint32_t SetFriendlyName(std::string_view name, platform::CertificateDraft* draft) override {
    return name_error ? name_error : inner_->SetFriendlyName(name, draft);
  }
  uint32_t AddExtendedKeyUsage(std::string_view oid, platform::CertificateDraft* draft) override {
    return purpose_error ? purpose_error : inner_->AddExtendedKeyUsage(oid, draft);
  }

  uint32_t key_error = 0;
  uint32_t certificate_error = 0;
  uint32_t name_error = 0;
  uint32_t purpose_error = 0;

 private:
  std::shared_ptr<platform::CertificateMaker> inner_ = platform::NewCertificateMaker();
};

// An in-memory binding table that counts the changes asked of it and can be made to fail.
class CountingBindings : public platform::TlsBindings {
 public:
  uint32_t Get(std::string_view address, uint16_t port, platform::TlsBinding* binding) override {
    return inner_->Get(address, port, binding);
  }
  // The count rises even when the call fails, so tests can see a retried Set.
  uint32_t Set(const platform::TlsBinding& binding) override {
    ++sets;
    return set_error ? set_error : inner_->Set(binding);
  }
  uint32_t Delete(std::string_view address, uint16_t port) override {
    ++deletes;
    return delete_error ? delete_error : inner_->Delete(address, port);
  }

  // Atomic because the poll-thread test reads these from the test thread while the poll thread
  // calls Set.
  std::atomic<int> sets = 0;
  std::atomic<int> deletes = 0;
  uint32_t set_error = 0;
  uint32_t delete_error = 0;

 private:
  std::shared_ptr<platform::TlsBindings> inner_ = platform::NewMemoryTlsBindings();
};

class ServerCertificateFailureTest : public CertTest {
 protected:
  // After the base SetUp, the fakes replace the memory store and bindings it installed, and the
  // maker is added.
  void SetUp() override {
    CertTest::SetUp();
    platform::SetCertificateStore(store_fake_);
    platform::SetTlsBindings(bindings_fake_);
    platform::SetCertificateMaker(maker_fake_);
  }
  void TearDown() override {
    // The maker is reset first, as the base TearDown does not know about it.
    platform::SetCertificateMaker(nullptr);
    CertTest::TearDown();
  }

  // Adds a valid self-signed certificate for this host to "My"; returns its thumbprint.
  std::vector<uint8_t> AddCertificate(const char* friendly_name, int64_t not_after = kNow + kDay) {
    // Valid from a day before the pinned now, until not_after, which defaults to a day after it.
    TestCertificate made = MakeTestCertificate(
        {.common_name = kDomainName, .not_before = kNow - kDay, .not_after = not_after});
    platform::StoredCertificate added;
    EXPECT_EQ(store_fake_->Add("My", made.der, made.key_pem, friendly_name, &added), 0u);
    platform::CertificateFacts facts;
    EXPECT_EQ(platform::ReadCertificateFacts(made.der, &facts), 0u);
    // Returns the SHA-1 thumbprint, which is what a binding's certificate_hash holds.
    return facts.sha1;
  }

  std::vector<uint8_t> BoundHash() {
    platform::TlsBinding binding;
    if (bindings_fake_->Get("0.0.0.0", 8443, &binding) != 0) return {};
    return binding.certificate_hash;
  }

  // Every line of the log as "LEVEL text", in order.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(LogText());
    std::string line;
    while (std::getline(in, line)) {
      // For a line such as "T INFO pelu_xmlapi [1] hello", level points at INFO and text at hello,
      // giving "INFO hello".
      size_t level = line.find(' ') + 1;
      size_t text = line.find("] ", level) + 2;
      lines.push_back(line.substr(level, line.find(' ', level) - level) + " " + line.substr(text));
    }
    return lines;
  }

  std::shared_ptr<FailingStore> store_fake_ = std::make_shared<FailingStore>();
  std::shared_ptr<FailingMaker> maker_fake_ = std::make_shared<FailingMaker>();
  std::shared_ptr<CountingBindings> bindings_fake_ = std::make_shared<CountingBindings>();
};

TEST_F(ServerCertificateFailureTest, ASecondCheckDoesNotTouchTheBindings) {
  // The first check replaces the binding once: one delete and one set.
  ASSERT_TRUE(CheckServerCertificate());
  EXPECT_EQ(bindings_fake_->deletes, 1);
  EXPECT_EQ(bindings_fake_->sets, 1);
  std::vector<uint8_t> first = BoundHash();

  // A second check finds the binding current and makes no change.
  ASSERT_TRUE(CheckServerCertificate());
  EXPECT_EQ(bindings_fake_->deletes, 1);
  EXPECT_EQ(bindings_fake_->sets, 1);

  // An administrator's certificate appears: it is bound once.
  std::vector<uint8_t> kov = AddCertificate("kov");
  // The new certificate replaces the bound one at the first check only; the second check finds it
  // current.
  ASSERT_TRUE(CheckServerCertificate());
  ASSERT_TRUE(CheckServerCertificate());
  EXPECT_EQ(bindings_fake_->deletes, 2);
  EXPECT_EQ(bindings_fake_->sets, 2);
  EXPECT_EQ(BoundHash(), kov);
  EXPECT_NE(first, kov);
  EXPECT_TRUE(Logged("TRACE", "Old SSL Server certificate deleted from HTTP.SYS store"));
}

TEST_F(ServerCertificateFailureTest, AlreadyExistsCountsAsSuccessWhenTheBindingIsThisOne) {
  struct Case {
    const char* name;
    bool existing_is_chosen;
    bool result;
  };
  const Case kCases[] = {
      {"the binding in place holds the chosen certificate", true, true},
      {"the binding in place holds another certificate", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // TearDown, new fakes and SetUp give each case an empty store and binding table.
    TearDown();
    bindings_fake_ = std::make_shared<CountingBindings>();
    store_fake_ = std::make_shared<FailingStore>();
    SetUp();
    std::vector<uint8_t> kov = AddCertificate("kov");
    platform::TlsBinding existing;
    existing.port = 8443;
    // The other case uses a 20-byte hash of repeated bytes that matches no certificate in the
    // store.
    existing.certificate_hash = c.existing_is_chosen ? kov : std::vector<uint8_t>(20, 0x22);
    ASSERT_EQ(bindings_fake_->Set(existing), 0u);
    // With delete failing, the later Set meets the binding already in place.
    bindings_fake_->delete_error = platform::kErrorAccessDenied;  // the old binding stays

    // The already-exists error counts as success only when the binding in place holds the
    // certificate the check chose.
    EXPECT_EQ(CheckServerCertificate(), c.result);
    EXPECT_TRUE(Logged("TRACE",
                       "Failed to delete old SSL Server certificate from HTTP.SYS store - "
                       "Access is denied."));
    EXPECT_EQ(Logged("ERROR",
                     "Failed to set SSL Server certificate in HTTP.SYS store - Cannot create a "
                     "file when that file already exists."),
              !c.result);
    // Only a binding that is not current is tried again at the next check.
    int sets = bindings_fake_->sets;
    // After success the second check sets nothing; after failure it tries one more set.
    EXPECT_EQ(CheckServerCertificate(), c.result);
    EXPECT_EQ(bindings_fake_->sets, c.result ? sets : sets + 1);
  }
}

TEST_F(ServerCertificateFailureTest, AFailedBindingIsTriedAgainAtTheNextCheck) {
  // This error also brings a hint to remove the certificate named "kov".
  bindings_fake_->set_error = platform::kErrorNoSuchLogonSession;
  EXPECT_FALSE(CheckServerCertificate());
  EXPECT_TRUE(Logged("ERROR",
                     "Failed to set SSL Server certificate in HTTP.SYS store - A specified logon "
                     "session does not exist. It may already have been terminated."));
  EXPECT_TRUE(Logged("ERROR",
                     "This may be because this machine was renamed. Try removing the SSL server "
                     "certificiate with friendly name \"kov\" from the Windows Certificate store "
                     "and restart the Orrin Agent service"));
  // A failed binding is not remembered as current, so the next check sets again: 2 sets.
  EXPECT_FALSE(CheckServerCertificate());
  EXPECT_EQ(bindings_fake_->sets, 2);

  bindings_fake_->set_error = platform::kErrorAccessDenied;
  // Clearing the log means only this check's lines are looked at for the hint.
  ClearLog();
  EXPECT_FALSE(CheckServerCertificate());
  // A different set error gives no renaming hint.
  EXPECT_FALSE(Logged("ERROR",
                      "This may be because this machine was renamed. Try removing the SSL "
                      "server certificiate with friendly name \"kov\" from the Windows "
                      "Certificate store and restart the Orrin Agent service"));

  bindings_fake_->set_error = 0;
  // Once Set succeeds the check passes: 2 failed sets, 1 failed set, then 1 good one make 4, and a
  // 20-byte hash is bound.
  EXPECT_TRUE(CheckServerCertificate());
  EXPECT_EQ(bindings_fake_->sets, 4);
  EXPECT_EQ(BoundHash().size(), 20u);
}

TEST_F(ServerCertificateFailureTest, AStoreThatFailsLeavesTheBindingAlone) {
  struct Case {
    const char* name;
    // A pointer to the FailingStore error field that the case makes fail.
    uint32_t FailingStore::*error;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  const Case kCases[] = {
      {"the store cannot be read",
       &FailingStore::list_error,
       {{"ERROR",
         "Unable to open personal certificate store: The configuration registry "
         "database is corrupt."}}},
      {"the new certificate cannot be added",
       &FailingStore::add_error,
       {{"ERROR",
         "Unable to add certificate to store: The configuration registry database is "
         "corrupt."},
        {"WARN",
         "Failed to generate SSL Server certificate with a friendly name of "
         "\"kovdefault\""}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    (*store_fake_).*c.error = platform::kErrorBadDatabase;
    ClearLog();
    EXPECT_FALSE(CheckServerCertificate());
    EXPECT_TRUE(Logged("ERROR", "Failed to find or create SSL certificate"));
    for (const auto& [level, text] : c.lines) EXPECT_TRUE(Logged(level, text)) << text;
    // A store failure stops the check before the binding table is touched.
    EXPECT_EQ(bindings_fake_->sets, 0);
    (*store_fake_).*c.error = 0;
  }
}

// Each step of the creation logs where it ends, in the order the steps run; a failed name or
// purpose still gives a certificate, any other failure none.
TEST_F(ServerCertificateFailureTest, CreationLogsEachStepWhereItEnds) {
  const uint32_t kFailure = platform::kErrorBadDatabase;
  const std::string kErrorText = platform::FormatError(kFailure);
  const std::string kCreating = "DEBUG Creating self-signed SSL Server certificate";
  const std::string kKeyMade = "DEBUG Successfully generated key pair";
  const std::string kNamed = "TRACE Certificate friendly name set to \"kovdefault\"";
  const std::string kPurposeSet = "TRACE Certificate purpose of \"Server Authentication\" set";
  const std::string kCreated =
      "DEBUG Successfully created default self-signed SSL Server certificate";
  struct Case {
    const char* failing_step;
    uint32_t FailingMaker::*maker_error;
    uint32_t FailingStore::*store_error;
    std::vector<std::string> lines;
    bool created;
  };
  // The expected lines are exact and in order; a failed key pair, certificate or store add ends
  // the log at its error line.
  const Case kCases[] = {
      {"none", nullptr, nullptr, {kCreating, kKeyMade, kNamed, kPurposeSet, kCreated}, true},
      {"key pair",
       &FailingMaker::key_error,
       nullptr,
       {kCreating, "ERROR Unable to generate key pair: " + kErrorText},
       false},
      {"certificate",
       &FailingMaker::certificate_error,
       nullptr,
       {kCreating, kKeyMade, "ERROR Failed to create self signed certificate: " + kErrorText},
       false},
      {"friendly name",
       &FailingMaker::name_error,
       nullptr,
       {kCreating, kKeyMade, "WARN Unable to set certificate friendly name: " + kErrorText,
        kPurposeSet, kCreated},
       true},
      {"purpose",
       &FailingMaker::purpose_error,
       nullptr,
       {kCreating, kKeyMade, kNamed,
        "WARN Unable to set \"Server Authentication\" purpose: " + kErrorText, kCreated},
       true},
      {"store add",
       nullptr,
       &FailingStore::add_error,
       {kCreating, kKeyMade, kNamed, kPurposeSet,
        "ERROR Unable to add certificate to store: " + kErrorText},
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failing_step);
    FailingMaker& maker = *maker_fake_;
    FailingStore& store = *store_fake_;
    if (c.maker_error) maker.*c.maker_error = kFailure;
    if (c.store_error) store.*c.store_error = kFailure;
    ClearLog();

    // Called straight on the fake store, so the store-add case fails here without a full check.
    std::optional<platform::StoredCertificate> created = CreateDefaultCertificate(store);
    EXPECT_EQ(LogLines(), c.lines);
    ASSERT_EQ(created.has_value(), c.created);
    if (created) {
      EXPECT_TRUE(created->has_private_key);
      // When the name step fails the certificate is stored without a friendly name.
      EXPECT_EQ(created->friendly_name,
                c.maker_error == &FailingMaker::name_error ? "" : "kovdefault");
      // d2i_X509 moves p forward, so a copy of the data pointer is passed.
      const unsigned char* p = created->der.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(created->der.size()));
      ASSERT_NE(x, nullptr);
      // X509_get_extended_key_usage gives UINT32_MAX when the certificate has no extended key
      // usage, which is the case when the purpose step failed.
      EXPECT_EQ(X509_get_extended_key_usage(x), c.maker_error == &FailingMaker::purpose_error
                                                    ? UINT32_MAX
                                                    : static_cast<uint32_t>(XKU_SSL_SERVER));
      X509_free(x);
    }
    if (c.maker_error) maker.*c.maker_error = 0;
    if (c.store_error) store.*c.store_error = 0;
  }
}

TEST_F(ServerCertificateFailureTest, AnInvalidDefaultThatCannotBeDeletedIsPassedOver) {
  // An expired default certificate that the check will try, and fail, to delete.
  AddCertificate("kovdefault", kNow - 1);  // expired
  store_fake_->delete_error = platform::kErrorAccessDenied;
  // The failed delete is only a warning; a new certificate is made and bound.
  ASSERT_TRUE(CheckServerCertificate());
  EXPECT_TRUE(Logged("WARN",
                     "Failed to delete invalid default SSL server certificate - Access is "
                     "denied."));
  std::vector<platform::StoredCertificate> list;
  ASSERT_EQ(store_fake_->List("My", &list), 0u);
  // The expired one stays beside the new one, and list[1] holds the new one, whose hash is bound.
  ASSERT_EQ(list.size(), 2u);
  platform::CertificateFacts facts;
  ASSERT_EQ(platform::ReadCertificateFacts(list[1].der, &facts), 0u);
  EXPECT_EQ(BoundHash(), facts.sha1);
}

TEST_F(ServerCertificateFailureTest, ThePollThreadChecksUntilShutdown) {
  ManualResetEvent shutdown;
  // A 5 ms poll interval so the thread checks soon.
  SetServerCertificatePollMsForTest(5);
  std::thread poll([&shutdown] { ServerCertificatePollThread(shutdown); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the thread has set a binding once, giving up after 30 seconds.
  while (bindings_fake_->sets == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  shutdown.Set();
  poll.join();
  SetServerCertificatePollMsForTest(0);
  // Later checks during the wait found the binding current, so the count is exactly 1.
  EXPECT_EQ(bindings_fake_->sets, 1);
  EXPECT_EQ(BoundHash().size(), 20u);
  EXPECT_TRUE(Logged("TRACE", "SSL Server certificate poll thread stopping"));
}

TEST_F(ServerCertificateFailureTest, ThePollThreadWaitsAFullIntervalBeforeItsFirstCheck) {
  ManualResetEvent shutdown;
  // Shutdown is already set, so the first wait returns at once; no set proves no check runs before
  // that wait.
  shutdown.Set();
  ServerCertificatePollThread(shutdown);  // the default five minutes: returns at once when set
  EXPECT_EQ(bindings_fake_->sets, 0);
  EXPECT_TRUE(Logged("TRACE", "SSL Server certificate poll thread stopping"));
}

}  // namespace
}  // namespace xmlapi::testing
