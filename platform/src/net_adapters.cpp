#include "platform/net_adapters.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Every instance ever set stays alive for the life of the process, so NetAdapters() never
// hands out a reference that a later SetNetworkAdapters() could destroy.
struct GlobalAdapters {
  std::mutex mu;
  std::vector<std::shared_ptr<NetworkAdapters>> kept;  // guarded by mu
  std::shared_ptr<NetworkAdapters> system;             // guarded by mu
  std::atomic<NetworkAdapters*> current{nullptr};

  GlobalAdapters() : system(NewSystemNetworkAdapters()) { current.store(system.get()); }

  void Set(std::shared_ptr<NetworkAdapters> adapters) {
    std::lock_guard lock(mu);
    if (adapters == nullptr) adapters = system;
    current.store(adapters.get(), std::memory_order_release);
    kept.push_back(std::move(adapters));
  }
};

GlobalAdapters& Global() {
  static GlobalAdapters global;
  return global;
}

}  // namespace

NetworkAdapters& NetAdapters() { return *Global().current.load(std::memory_order_acquire); }

void SetNetworkAdapters(std::shared_ptr<NetworkAdapters> adapters) {
  Global().Set(std::move(adapters));
}

}  // namespace platform
