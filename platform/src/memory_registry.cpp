#include <atomic>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/registry.h"
#include "registry_internal.h"

namespace platform {

namespace {

// One key: its spelling, its values and its subkeys, both maps keyed by the folded name so that
// they iterate in the enumeration order.
struct Node {
  std::string name;
  std::map<std::string, RegValue> values;
  std::map<std::string, std::unique_ptr<Node>> subkeys;
};

class MemoryRegistry : public RegistryStore {
 public:
  MemoryRegistry() {
    for (const char* root :
         {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_CLASSES_ROOT"}) {
      Child(&top_, root, /*create=*/true);
    }
  }

  uint32_t CreateKey(std::string_view key) override {
    std::lock_guard lock(mu_);
    return Find(key, /*create=*/true) ? kErrorSuccess : kErrorInvalidParameter;
  }

  bool KeyExists(std::string_view key) override {
    std::lock_guard lock(mu_);
    return Find(key, /*create=*/false) != nullptr;
  }

  uint32_t GetValue(std::string_view key, std::string_view name, RegValue* out) override {
    std::lock_guard lock(mu_);
    uint32_t error = kErrorSuccess;
    Node* node = FindOrError(key, &error);
    if (!node) return error;
    auto it = node->values.find(internal::Fold(name));
    if (it == node->values.end()) return kErrorFileNotFound;
    *out = it->second;
    return kErrorSuccess;
  }

  uint32_t SetValue(std::string_view key, std::string_view name, const RegValue& value) override {
    if (!internal::IsKnownType(value.type)) return kErrorInvalidParameter;
    std::lock_guard lock(mu_);
    Node* node = Find(key, /*create=*/true);
    if (!node) return kErrorInvalidParameter;
    Set(node, name, value);
    return kErrorSuccess;
  }

  uint32_t DeleteValue(std::string_view key, std::string_view name) override {
    std::lock_guard lock(mu_);
    uint32_t error = kErrorSuccess;
    Node* node = FindOrError(key, &error);
    if (!node) return error;
    return node->values.erase(internal::Fold(name)) ? kErrorSuccess : kErrorFileNotFound;
  }

  uint32_t DeleteKey(std::string_view key) override {
    RegChange change{RegChange::Kind::kDeleteKey, std::string(key), {}};
    std::string canonical;
    if (uint32_t error = internal::ValidateChange(change, &canonical)) return error;
    std::lock_guard lock(mu_);
    return Erase(canonical) ? kErrorSuccess : kErrorFileNotFound;
  }

  uint32_t ListSubkeys(std::string_view key, std::vector<std::string>* names) override {
    std::lock_guard lock(mu_);
    uint32_t error = kErrorSuccess;
    Node* node = FindOrError(key, &error);
    if (!node) return error;
    names->clear();
    for (const auto& [folded, child] : node->subkeys) names->push_back(child->name);
    return kErrorSuccess;
  }

  uint32_t ListValues(std::string_view key, std::vector<RegValue>* values) override {
    std::lock_guard lock(mu_);
    uint32_t error = kErrorSuccess;
    Node* node = FindOrError(key, &error);
    if (!node) return error;
    values->clear();
    for (const auto& [folded, value] : node->values) values->push_back(value);
    return kErrorSuccess;
  }

  // Every change is checked before the first is made, so the batch cannot stop half-way.
  // Deleting a key or value that is not there is no error inside a batch.
  uint32_t Apply(const std::vector<RegChange>& changes) override {
    std::vector<std::string> keys(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      if (uint32_t error = internal::ValidateChange(changes[i], &keys[i])) return error;
    }
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < changes.size(); ++i) ApplyOne(changes[i], keys[i]);
    return kErrorSuccess;
  }

 private:
  void ApplyOne(const RegChange& change, const std::string& key) {
    switch (change.kind) {
      case RegChange::Kind::kCreateKey:
        Find(key, /*create=*/true);
        break;
      case RegChange::Kind::kDeleteKey:
        Erase(key);
        break;
      case RegChange::Kind::kSetValue:
        Set(Find(key, /*create=*/true), change.value.name, change.value);
        break;
      case RegChange::Kind::kDeleteValue:
        if (Node* node = Find(key, /*create=*/false)) {
          node->values.erase(internal::Fold(change.value.name));
        }
        break;
    }
  }

  static void Set(Node* node, std::string_view name, const RegValue& value) {
    auto [it, inserted] = node->values.try_emplace(internal::Fold(name));
    std::string spelling = inserted ? std::string(name) : it->second.name;
    it->second = internal::Normalized(spelling, value);
  }

  static Node* Child(Node* node, std::string_view name, bool create) {
    std::string folded = internal::Fold(name);
    auto it = node->subkeys.find(folded);
    if (it != node->subkeys.end()) return it->second.get();
    if (!create) return nullptr;
    auto child = std::make_unique<Node>();
    child->name = std::string(name);
    return node->subkeys.emplace(std::move(folded), std::move(child)).first->second.get();
  }

  // The node of `key`; nullptr for a malformed path or (without `create`) a missing key.
  Node* Find(std::string_view key, bool create) {
    std::string canonical;
    if (!CanonicalKeyPath(key, &canonical)) return nullptr;
    Node* node = &top_;
    for (std::string_view part : internal::SplitKeyPath(canonical)) {
      node = Child(node, part, create);
      if (!node) return nullptr;
    }
    return node;
  }

  Node* FindOrError(std::string_view key, uint32_t* error) {
    std::string canonical;
    if (!CanonicalKeyPath(key, &canonical)) {
      *error = kErrorInvalidParameter;
      return nullptr;
    }
    Node* node = Find(canonical, /*create=*/false);
    if (!node) *error = kErrorFileNotFound;
    return node;
  }

  // Removes the (non-root) key at canonical path `key`; false when it is not there.
  bool Erase(const std::string& key) {
    size_t slash = key.rfind('\\');
    Node* parent = Find(std::string_view(key).substr(0, slash), /*create=*/false);
    return parent && parent->subkeys.erase(internal::Fold(key.substr(slash + 1))) > 0;
  }

  std::mutex mu_;
  Node top_;  // guarded by mu_; its subkeys are the four roots
};

// The process-wide store. Replaced stores are kept alive so that a reference handed out by
// Registry() before SetRegistry() never dangles.
struct GlobalRegistry {
  std::mutex mu;
  std::vector<std::shared_ptr<RegistryStore>> stores;  // guarded by mu; back() is current
  std::atomic<RegistryStore*> current{nullptr};

  GlobalRegistry() { Set(NewMemoryRegistry()); }

  void Set(std::shared_ptr<RegistryStore> store) {
    std::lock_guard lock(mu);
    current.store(store.get(), std::memory_order_release);
    stores.push_back(std::move(store));
  }
};

GlobalRegistry& Global() {
  static GlobalRegistry global;
  return global;
}

}  // namespace

std::shared_ptr<RegistryStore> NewMemoryRegistry() { return std::make_shared<MemoryRegistry>(); }

RegistryStore& Registry() { return *Global().current.load(std::memory_order_acquire); }

// Meant to be called once at start-up (tellbusd after opening the state directory, tests in
// their set-up), before other threads read the registry; the previous store stays alive.
void SetRegistry(std::shared_ptr<RegistryStore> store) {
  if (!store) store = NewMemoryRegistry();
  Global().Set(std::move(store));
}

}  // namespace platform
