// The worker "KeyVault": runs each operation on the key store of the state directory.
#include "tellbus/key_vault.h"

#include <memory>
#include <mutex>

#include "key_store.h"
#include "key_vault_operations.h"
#include "tellbus/exception.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"

namespace CORE {
namespace {

using internal::KeyStore;
using internal::VaultStatus;

constexpr char kLogModule[] = "tellbus";

class VaultItem : public WorkItem {
 public:
  explicit VaultItem(KeyStore* store) : store_(store) {}

  // Logs the request, runs it, wipes the request's binary input, and turns a failure into an error
  // on the reply. It returns true in every case, because the outcome travels in the reply.
  bool MessageHandler(const corestring& operation, PropertyBag& request,
                      PropertyBag& reply) override {
    __SysMessage(kLogTrace, kLogModule, "key vault: %s %s", operation.c_str(),
                 request.get("name").c_str());
    VaultStatus status = internal::RunVaultOperation(*store_, operation, request, reply);
    // The request is the framework's own copy: its input may be a plain text to encipher.
    request.removeAndWipe("binaryIn");
    if (!status.ok()) {
      // Store failures are logged as errors; bad requests and missing keys only at debug level.
      __SysMessage(status.code == kKeyVaultErrStore ? kLogError : kLogDebug, kLogModule,
                   "key vault: %s failed (%d): %s", operation.c_str(), status.code,
                   status.text.c_str());
      reply.setError(status.code, status.text);
    }
    return true;
  }

 private:
  KeyStore* store_;
};

// The context is the KeyStore pointer that InstallKeyVault passes to AddWorkerEx.
WorkItem* MakeVaultItem(void* context) { return new VaultItem(static_cast<KeyStore*>(context)); }

std::mutex g_mu;
std::unique_ptr<KeyStore> g_store;  // guarded by g_mu; set while the worker is installed

}  // namespace

bool InstallKeyVault(const std::string& state_dir) {
  std::lock_guard lock(g_mu);
  // Only one key vault may be installed at a time.
  if (g_store) {
    __SysMessage(kLogError, kLogModule, "key vault: already installed");
    return false;
  }
  std::unique_ptr<KeyStore> store;
  VaultStatus status = KeyStore::Open(state_dir, KeyStore::Options(), &store);
  if (!status.ok()) {
    __SysMessage(kLogError, kLogModule, "key vault: %s", status.text.c_str());
    return false;
  }
  try {
    // The worker gets a raw pointer. It stays valid because g_store takes ownership only after the
    // worker is added, and RemoveKeyVault removes the worker, waiting for it, before it resets the
    // store.
    Tellbus::System()->AddWorkerEx(MakeVaultItem, store.get(), kKeyVaultWorker, "key vault", 0,
                                   nullptr);
  } catch (const coreException& e) {
    __SysMessage(kLogError, kLogModule, "key vault: %s", e.what());
    return false;
  }
  g_store = std::move(store);
  __SysMessage(kLogDebug, kLogModule, "key vault installed on %s", state_dir.c_str());
  return true;
}

void RemoveKeyVault() {
  std::lock_guard lock(g_mu);
  if (!g_store) return;
  // Waiting for the worker means no work item can still be using the store when it is destroyed on
  // the next line.
  Tellbus::System()->RemoveWorker(kKeyVaultWorker, /*wait=*/true);
  g_store.reset();
}

}  // namespace CORE
