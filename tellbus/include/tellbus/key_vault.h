#pragma once

// The key vault: named keys with versions, kept in the state file wrapped under a master key that
// lives in a file of the state directory, and named data items sealed with one of those keys
// (local storage). Callers reach it with KeyVaultCall (tellbus.h); the keys themselves never
// leave it.

#include <cstdint>
#include <string>

namespace CORE {

// Error codes of the vault's replies (reply.getError(); the call's result is then kRespError).
// Busy is the only one worth retrying.
inline constexpr int32_t kKeyVaultErrBusy = 30001;        // store busy or locked
inline constexpr int32_t kKeyVaultErrNoKey = 30002;       // key or version unknown
inline constexpr int32_t kKeyVaultErrBadRequest = 30003;  // missing or bad request values
inline constexpr int32_t kKeyVaultErrCipher = 30004;      // wrong key, bad padding or bad tag
inline constexpr int32_t kKeyVaultErrStore = 30005;       // the store cannot be read or written
inline constexpr int32_t kKeyVaultErrExists = 30006;      // that key version exists already
inline constexpr int32_t kKeyVaultErrNoData = 30007;      // no data kept under that item name

// Registers the worker "KeyVault" over the key store of `state_dir` (DIR/state.db and the master
// key file DIR/keyvault.key, made on first use). Returns false, having logged why, when the store
// cannot be opened, the master key file is missing while keys exist or is open to group or
// others, or a vault is installed already.
bool InstallKeyVault(const std::string& state_dir);

// Removes the worker, waiting for an operation that is running. Nothing happens when no vault
// is installed.
void RemoveKeyVault();

}  // namespace CORE
