// The certificate stores and the TLS binding table, in memory and on the state file.
#include "platform/cert_store.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/error.h"
#include "platform/state_db.h"
#include "test_certificates.h"

namespace platform {
namespace {

using testing::MakeTestCertificate;
using testing::TestCertificate;

constexpr int64_t kJan2024 = 1704067200;
constexpr int64_t kJan2034 = 2019686400;

TestCertificate Make(const std::string& name) {
  return MakeTestCertificate({.common_name = name, .not_before = kJan2024, .not_after = kJan2034});
}

std::vector<uint8_t> Thumbprint(const std::vector<uint8_t>& der) {
  CertificateFacts facts;
  EXPECT_EQ(ReadCertificateFacts(der, &facts), kErrorSuccess);
  return facts.sha1;
}

// The key in the traditional "BEGIN EC PRIVATE KEY" form, or encrypted with a pass phrase.
std::string RewriteKey(const std::string& pkcs8, bool encrypted) {
  BIO* in = BIO_new_mem_buf(pkcs8.data(), static_cast<int>(pkcs8.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  char pass[] = "secret";
  if (encrypted) {
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), nullptr, 0, nullptr, pass);
  } else {
    PEM_write_bio_PrivateKey_traditional(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

std::vector<std::string> Names(CertificateStore& store, std::string_view name) {
  std::vector<StoredCertificate> list;
  EXPECT_EQ(store.List(name, &list), kErrorSuccess);
  std::vector<std::string> names;
  for (const StoredCertificate& c : list) names.push_back(c.store + ":" + c.friendly_name);
  return names;
}

// Each test runs on an in-memory store and on a fresh state file.
class CertStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("cert_store_test_" + std::to_string(getpid())) / "state";
    std::filesystem::remove_all(dir_.parent_path());
    if (GetParam()) {
      store_ = NewMemoryCertificateStore();
      bindings_ = NewMemoryTlsBindings();
      return;
    }
    std::string message;
    ASSERT_EQ(StateDb::Open(dir_.string(), &db_, &message), kErrorSuccess) << message;
    ASSERT_EQ(OpenCertificateStore(*db_, &store_, &message), kErrorSuccess) << message;
    ASSERT_EQ(OpenTlsBindings(*db_, &bindings_, &message), kErrorSuccess) << message;
  }
  void TearDown() override {
    store_.reset();
    bindings_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_.parent_path());
  }

  std::filesystem::path dir_;
  std::shared_ptr<StateDb> db_;
  std::shared_ptr<CertificateStore> store_;
  std::shared_ptr<TlsBindings> bindings_;
};

INSTANTIATE_TEST_SUITE_P(Backends, CertStoreTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Memory" : "StateFile"; });

TEST_P(CertStoreTest, ListsEachStoreInTheOrderOfAdding) {
  TestCertificate a = Make("a"), b = Make("b"), c = Make("c");
  StoredCertificate added;
  ASSERT_EQ(store_->Add("My", b.der, b.key_pem, "bee", &added), kErrorSuccess);
  EXPECT_EQ(added.store, "My");
  EXPECT_EQ(added.der, b.der);
  EXPECT_EQ(added.friendly_name, "bee");
  EXPECT_TRUE(added.has_private_key);
  ASSERT_EQ(store_->Add("Root", c.der, "", "", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->Add("My", a.der, "", "ay", nullptr), kErrorSuccess);

  EXPECT_EQ(Names(*store_, "My"), (std::vector<std::string>{"My:bee", "My:ay"}));
  EXPECT_EQ(Names(*store_, "my"), (std::vector<std::string>{"My:bee", "My:ay"}));
  EXPECT_EQ(Names(*store_, "Root"), (std::vector<std::string>{"Root:"}));
  EXPECT_EQ(Names(*store_, ""), (std::vector<std::string>{"My:bee", "Root:", "My:ay"}));
  EXPECT_TRUE(Names(*store_, "AAD Token Issuer").empty());

  std::vector<StoredCertificate> list;
  ASSERT_EQ(store_->List("My", &list), kErrorSuccess);
  EXPECT_EQ(list[0].id, added.id);
  EXPECT_TRUE(list[0].has_private_key);
  EXPECT_FALSE(list[1].has_private_key);
  EXPECT_EQ(list[1].der, a.der);
}

TEST_P(CertStoreTest, AnIdenticalCertificateReplacesTheOldOneEntirely) {
  TestCertificate a = Make("a"), b = Make("b");
  StoredCertificate first, second;
  ASSERT_EQ(store_->Add("My", a.der, a.key_pem, "old", &first), kErrorSuccess);
  ASSERT_EQ(store_->Add("My", b.der, "", "other", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->Add("MY", a.der, "", "new", &second), kErrorSuccess);

  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(Names(*store_, "My"), (std::vector<std::string>{"My:other", "MY:new"}));
  std::string key;
  EXPECT_EQ(store_->GetPrivateKey(second.id, &key), kErrorFileNotFound);  // the old key is gone
  EXPECT_EQ(store_->Delete(first.id), kErrorFileNotFound);
  // The same certificate in another store is another entry.
  ASSERT_EQ(store_->Add("Root", a.der, "", "", nullptr), kErrorSuccess);
  EXPECT_EQ(Names(*store_, "").size(), 3u);
}

TEST_P(CertStoreTest, DeletesRenamesAndFindsByThumbprint) {
  TestCertificate a = Make("a"), b = Make("b");
  StoredCertificate stored_a, stored_b;
  ASSERT_EQ(store_->Add("My", a.der, "", "", &stored_a), kErrorSuccess);
  ASSERT_EQ(store_->Add("My", b.der, "", "", &stored_b), kErrorSuccess);

  ASSERT_EQ(store_->SetFriendlyName(stored_b.id, "kov"), kErrorSuccess);
  StoredCertificate found;
  ASSERT_EQ(store_->FindByThumbprint("My", Thumbprint(b.der), &found), kErrorSuccess);
  EXPECT_EQ(found.id, stored_b.id);
  EXPECT_EQ(found.friendly_name, "kov");
  EXPECT_EQ(found.der, b.der);
  EXPECT_EQ(store_->FindByThumbprint("Root", Thumbprint(b.der), &found), kErrorFileNotFound);

  ASSERT_EQ(store_->Delete(stored_a.id), kErrorSuccess);
  EXPECT_EQ(store_->Delete(stored_a.id), kErrorFileNotFound);
  EXPECT_EQ(store_->SetFriendlyName(stored_a.id, "x"), kErrorFileNotFound);
  EXPECT_EQ(store_->FindByThumbprint("My", Thumbprint(a.der), &found), kErrorFileNotFound);
  EXPECT_EQ(Names(*store_, "My"), (std::vector<std::string>{"My:kov"}));
}

TEST_P(CertStoreTest, KeepsOnlyMatchingUnencryptedKeysAsPkcs8) {
  TestCertificate a = Make("a"), b = Make("b");
  struct Case {
    const char* name;
    std::string key;
    uint32_t result;
  };
  const Case kCases[] = {
      {"PKCS#8", a.key_pem, kErrorSuccess},
      {"traditional form", RewriteKey(a.key_pem, false), kErrorSuccess},
      {"another certificate's key", b.key_pem, kErrorInvalidParameter},
      {"encrypted (never prompts)", RewriteKey(a.key_pem, true), kErrorInvalidParameter},
      {"not a key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       kErrorInvalidParameter},
  };
  for (const Case& c : kCases) {
    StoredCertificate added;
    ASSERT_EQ(store_->Add("My", a.der, c.key, "", &added), c.result) << c.name;
    if (c.result != kErrorSuccess) continue;
    std::string key;
    ASSERT_EQ(store_->GetPrivateKey(added.id, &key), kErrorSuccess) << c.name;
    EXPECT_EQ(key, a.key_pem) << c.name;
  }
  EXPECT_EQ(store_->Add("My", {0x30, 0x00}, "", "", nullptr), kErrorInvalidData);
  EXPECT_EQ(store_->Add("", a.der, "", "", nullptr), kErrorInvalidParameter);
  EXPECT_EQ(store_->GetPrivateKey(12345, nullptr), kErrorFileNotFound);
}

TEST_P(CertStoreTest, ABindingIsSetOnceUntilDeleted) {
  TlsBinding binding;
  binding.port = 443;
  binding.certificate_hash = std::vector<uint8_t>(20, 0xab);
  binding.application_id = "{235F69AD-73FB-4DBD-8203-07291739439B}";
  binding.flags = kTlsBindingMapToAccount | kTlsBindingNegotiateClientCertificate;

  TlsBinding read;
  EXPECT_EQ(bindings_->Get("0.0.0.0", 443, &read), kErrorFileNotFound);
  EXPECT_EQ(bindings_->Delete("0.0.0.0", 443), kErrorFileNotFound);
  ASSERT_EQ(bindings_->Set(binding), kErrorSuccess);

  TlsBinding other = binding;
  other.certificate_hash = std::vector<uint8_t>(20, 0xcd);
  other.flags = 0;
  EXPECT_EQ(bindings_->Set(other), kErrorAlreadyExists);
  ASSERT_EQ(bindings_->Get("0.0.0.0", 443, &read), kErrorSuccess);
  EXPECT_EQ(read.address, "0.0.0.0");
  EXPECT_EQ(read.port, 443);
  EXPECT_EQ(read.certificate_hash, binding.certificate_hash);
  EXPECT_EQ(read.application_id, binding.application_id);
  EXPECT_EQ(read.flags, 3u);
  EXPECT_EQ(bindings_->Get("0.0.0.0", 8443, &read), kErrorFileNotFound);

  ASSERT_EQ(bindings_->Delete("0.0.0.0", 443), kErrorSuccess);
  ASSERT_EQ(bindings_->Set(other), kErrorSuccess);
  ASSERT_EQ(bindings_->Get("0.0.0.0", 443, &read), kErrorSuccess);
  EXPECT_EQ(read.certificate_hash, other.certificate_hash);
}

// Only the state file from here on.
class CertStateFileTest : public CertStoreTest {};
INSTANTIATE_TEST_SUITE_P(StateFile, CertStateFileTest, ::testing::Values(false));

mode_t Mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_P(CertStateFileTest, PrivateKeysAreTheOwnersAlone) {
  TestCertificate a = Make("a");
  ASSERT_EQ(store_->Add("My", a.der, a.key_pem, "", nullptr), kErrorSuccess);
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(dir_ / "state.db"), 0600u);
  EXPECT_EQ(Mode(dir_ / "state.db-wal"), 0600u);
  EXPECT_EQ(Mode(dir_ / "state.db-shm"), 0600u);
}

TEST_P(CertStateFileTest, WiderFilesOfAnEarlierRunAreNarrowedOnOpen) {
  store_.reset();
  bindings_.reset();
  db_.reset();
  std::filesystem::permissions(dir_ / "state.db", std::filesystem::perms(0644));
  std::shared_ptr<StateDb> db;
  std::string message;
  ASSERT_EQ(StateDb::Open(dir_.string(), &db, &message), kErrorSuccess) << message;
  EXPECT_EQ(Mode(dir_ / "state.db"), 0600u);
}

TEST_P(CertStateFileTest, WhatOneConnectionAddsTheOtherSees) {
  std::shared_ptr<StateDb> second_db;
  std::shared_ptr<CertificateStore> second_store;
  std::shared_ptr<TlsBindings> second_bindings;
  std::string message;
  ASSERT_EQ(StateDb::Open(dir_.string(), &second_db, &message), kErrorSuccess) << message;
  ASSERT_EQ(OpenCertificateStore(*second_db, &second_store, &message), kErrorSuccess);
  ASSERT_EQ(OpenTlsBindings(*second_db, &second_bindings, &message), kErrorSuccess);

  TestCertificate a = Make("a");
  StoredCertificate added;
  ASSERT_EQ(store_->Add("My", a.der, a.key_pem, "kov", &added), kErrorSuccess);
  std::string key;
  ASSERT_EQ(second_store->GetPrivateKey(added.id, &key), kErrorSuccess);
  EXPECT_EQ(key, a.key_pem);
  EXPECT_EQ(Names(*second_store, "My"), (std::vector<std::string>{"My:kov"}));

  TlsBinding binding;
  binding.port = 9443;
  binding.certificate_hash = Thumbprint(a.der);
  ASSERT_EQ(bindings_->Set(binding), kErrorSuccess);
  EXPECT_EQ(second_bindings->Set(binding), kErrorAlreadyExists);
}

TEST_P(CertStateFileTest, ConcurrentAddsAllArrive) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::vector<TestCertificate>> made(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) made[t].push_back(Make(std::to_string(t * kEach + i)));
  }
  std::shared_ptr<CertificateStore> second;
  std::string message;
  ASSERT_EQ(OpenCertificateStore(*db_, &second, &message), kErrorSuccess);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Half the threads share one connection, half another.
    CertificateStore* store = t % 2 ? second.get() : store_.get();
    threads.emplace_back([store, &made, t] {
      for (const TestCertificate& c : made[t]) {
        EXPECT_EQ(store->Add("My", c.der, c.key_pem, "", nullptr), kErrorSuccess);
        std::vector<StoredCertificate> list;
        EXPECT_EQ(store->List("My", &list), kErrorSuccess);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Names(*store_, "My").size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace platform
