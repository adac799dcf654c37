// Request threads deciphering at the same time.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/log_capture.h"
#include "fake_key_vault.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {
namespace {

using testing::FakeKeyVault;

// A vault whose keys exist once created: "latest" knows only what "add..."/"deriveKey" made.
class KeyMakingVault {
 public:
  KeyMakingVault() {
    // The "latest" handler reads the generation under the lock. Because map operator[] inserts a
    // zero entry, any name looked up here appears in Made() even if it was never created.
    vault_.On("latest", [this](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
      std::lock_guard lock(mutex_);
      const int gen = made_[request.get("name")];
      // Generation 0 means no create call has run for this name, so the reply carries an error
      // instead of a generation.
      if (gen == 0) {
        reply.setError(30002, "no such key");
      } else {
        reply.setInt("gen", gen);
      }
      return true;
    });
    for (const char* create : {"addMaster", "addContext", "deriveKey"}) {
      // Each create call bumps that name's generation, so a key created twice by racing threads
      // would show 2 in Made().
      vault_.On(create, [this](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
        std::lock_guard lock(mutex_);
        reply.setInt("gen", ++made_[request.get("name")]);
        return true;
      });
    }
    // Decipher ignores its input and always answers "secret".
    vault_.On("decipher", FakeKeyVault::Plain("secret"));
  }

  // How many versions of each key were made.
  std::map<std::string, int> Made() {
    std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  FakeKeyVault vault_;
  std::mutex mutex_;
  std::map<std::string, int> made_;  // guarded by mutex_
};

// Eight threads, each with its own SecurityManager, decipher the same LSEK value at once, and each
// LSEK key must still be created exactly once.
TEST(ConcurrentDecryptTest, FirstUsesOfTheLocalStorageKeyCreateItOnce) {
  testing::LogCapture log;
  KeyMakingVault vault;
  const std::string value =
      "{encipher-LSEK:0}" + CORE::corestring::base64Encode(std::vector<uint8_t>(32, 7));
  std::vector<std::thread> threads;
  std::vector<std::string> plain(8);
  for (size_t i = 0; i < plain.size(); ++i) {
    // Each thread writes only its own slot of `plain`, which was sized before any thread started,
    // so the vector needs no lock.
    threads.emplace_back([&, i] { plain[i] = SecurityManager().DecryptEx(value, nullptr); });
  }
  for (std::thread& thread : threads) thread.join();

  for (const std::string& text : plain) EXPECT_EQ(text, "secret");
  const std::map<std::string, int> once = {{"local master encryption key", 1},
                                           {"local storage context", 1},
                                           {"local storage cipher key", 1}};
  // A count of 2 for any key would mean two threads both saw it missing and both created it.
  EXPECT_EQ(vault.Made(), once);
}

}  // namespace
}  // namespace xmlapi
