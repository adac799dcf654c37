/*
 * Bridges the control tool to the framework's key vault: CallVault maps the response type of
 * KeyVaultCall to a VaultResult, and VaultSession pairs InstallKeyVault with RemoveKeyVault for
 * the lifetime of one object.
 */
#include "vault_client.h"

#include "tellbus/key_vault.h"
#include "tellbus/tellbus.h"

namespace tellbusctl {

VaultResult CallVault(const char* operation, const CORE::PropertyBag& request,
                      CORE::PropertyBag* reply, const std::vector<uint8_t>& input,
                      std::vector<uint8_t>* output) {
  const int resp_type = CORE::KeyVaultCall(operation, request, *reply, input, output);
  if (resp_type == CORE::kRespHandled) return {};
  if (resp_type == CORE::kRespError) {
    return {reply->getError(), reply->getErrorText("error " + std::to_string(reply->getError()))};
  }
  // A response that is neither handled nor an error is reported as code -1, with the response
  // type's name in the text.
  return {-1, std::string("the key vault did not answer (") + CORE::respTypeName(resp_type) + ")"};
}

VaultSession::VaultSession(const std::string& state_dir) : ok_(CORE::InstallKeyVault(state_dir)) {}

VaultSession::~VaultSession() {
  if (ok_) CORE::RemoveKeyVault();
}

}  // namespace tellbusctl
