#include "password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/accounts.h"

namespace platform {

namespace {

// 0 lets libcrypt choose its default yescrypt cost; only tests lower it.
std::atomic<unsigned long> g_hash_cost{0};

// The setting for a new hash: algorithm, cost and a fresh salt from libcrypt's own source.
std::string NewSetting() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", g_hash_cost.load(std::memory_order_relaxed), nullptr, 0, setting,
                        sizeof setting)) {
    return {};
  }
  return setting;
}

// crypt_rn over a copy of the password that is wiped with libcrypt's work area afterwards.
std::string Crypt(std::string_view password, const std::string& setting) {
  if (password.find('\0') != std::string_view::npos) return {};
  std::string phrase(password);
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  std::string result = hashed && hashed[0] != '*' ? hashed : "";
  OPENSSL_cleanse(phrase.data(), phrase.size());
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

// A hash of a random password at the current cost, remade when the cost changes.
std::string DummyHash() {
  static std::mutex mu;
  static std::string hash;
  static unsigned long cost = ~0UL;
  std::lock_guard lock(mu);
  unsigned long current = g_hash_cost.load(std::memory_order_relaxed);
  if (hash.empty() || cost != current) {
    hash = Crypt("dummy password nobody has", NewSetting());
    cost = current;
  }
  return hash;
}

}  // namespace

namespace internal {

std::string HashPassword(std::string_view password) {
  std::string setting = NewSetting();
  return setting.empty() ? std::string() : Crypt(password, setting);
}

bool VerifyPassword(std::string_view password, const std::string& hash) {
  if (hash.empty()) {
    VerifyDummyPassword(password);
    return false;
  }
  std::string computed = Crypt(password, hash);
  return !computed.empty() && computed.size() == hash.size() &&
         CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

void VerifyDummyPassword(std::string_view password) {
  std::string dummy = DummyHash();
  if (!dummy.empty()) Crypt(password, dummy);
}

}  // namespace internal

void SetPasswordHashCostForTesting(unsigned long cost) {
  g_hash_cost.store(cost, std::memory_order_relaxed);
}

}  // namespace platform
