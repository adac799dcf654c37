#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"

namespace tellbusctl {

// The outcome of a key vault call: code 0, the vault's error code (kKeyVaultErr...), or -1 when
// no vault answered.
struct VaultResult {
  int32_t code = 0;
  std::string text;

  bool ok() const { return code == 0; }
};

// Runs vault operation `operation` through KeyVaultCall; `reply` gets the reply's values and
// `output` (when given) its binary output.
VaultResult CallVault(const char* operation, const CORE::PropertyBag& request,
                      CORE::PropertyBag* reply, const std::vector<uint8_t>& input = {},
                      std::vector<uint8_t>* output = nullptr);

// The key vault of a state directory in this process, while the object lives.
class VaultSession {
 public:
  explicit VaultSession(const std::string& state_dir);
  ~VaultSession();
  VaultSession(const VaultSession&) = delete;
  VaultSession& operator=(const VaultSession&) = delete;

  // False when the vault could not be opened; the framework's log (standard error) says why.
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace tellbusctl
