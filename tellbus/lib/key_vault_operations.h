#pragma once

#include <string_view>

#include "key_store.h"
#include "tellbus/property_bag.h"
#include "vault_status.h"

namespace CORE::internal {

// Runs the vault operation `operation` with the values of `request` (its binary input in
// "binaryIn") on `store`, filling `reply` (binary output in "binaryOut"). An unknown operation
// is a bad request. Plain bytes the operation handled are wiped before their memory is freed;
// those in the reply belong to the caller.
VaultStatus RunVaultOperation(KeyStore& store, std::string_view operation,
                              const PropertyBag& request, PropertyBag& reply);

}  // namespace CORE::internal
