#pragma once

#include <string>

#include "secret_bytes.h"

namespace CORE::internal {

// The file name of the vault's master key in the state directory.
inline constexpr char kMasterKeyFileName[] = "keyvault.key";

// Reads the master key (32 bytes) from `path`. When the file is missing and `may_create`, makes
// it first: 32 random bytes, mode 0600, in place at once (two processes starting together end
// up with the same key). False with `*error` when it is missing and may not be made, cannot be
// read, is not 32 bytes, or can be read or written by group or others.
bool LoadMasterKey(const std::string& path, bool may_create, SecretBytes* key, std::string* error);

}  // namespace CORE::internal
