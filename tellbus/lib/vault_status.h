#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tellbus/key_vault.h"

namespace CORE::internal {

// The outcome of a vault step: code 0, or one of the kKeyVaultErr codes with a text for the
// reply's error.
struct VaultStatus {
  int32_t code = 0;
  std::string text;

  bool ok() const { return code == 0; }
};

inline VaultStatus VaultOk() { return {}; }
inline VaultStatus VaultError(int32_t code, std::string text) { return {code, std::move(text)}; }
inline VaultStatus BadRequest(std::string text) {
  return VaultError(kKeyVaultErrBadRequest, std::move(text));
}

}  // namespace CORE::internal
