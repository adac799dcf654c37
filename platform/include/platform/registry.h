#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Registry value types, numbered as Windows numbers them (REG_SZ = 1 ...).
enum class RegType : uint32_t {
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};

// One typed registry value. Only the member that matches `type` is meaningful.
struct RegValue {
  std::string name;  // value name; "" is the key's default value
  RegType type = RegType::kSz;
  std::string text;                  // kSz, kExpandSz
  uint64_t number = 0;               // kDword (low 32 bits), kQword
  std::vector<std::string> strings;  // kMultiSz
  std::vector<uint8_t> bytes;        // kBinary

  static RegValue Sz(std::string name, std::string text);
  static RegValue ExpandSz(std::string name, std::string text);
  static RegValue Dword(std::string name, uint32_t value);
  static RegValue Qword(std::string name, uint64_t value);
  static RegValue MultiSz(std::string name, std::vector<std::string> strings);
  static RegValue Binary(std::string name, std::vector<uint8_t> bytes);

  // The value as text, the way the framework's string read sees it: strings as they are,
  // numbers in decimal, multi-strings joined with "\n", binary as lower-case hex.
  std::string AsText() const;

  bool operator==(const RegValue&) const = default;
};

// One change of a batch applied atomically (a .reg import is one batch).
struct RegChange {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  std::string key;
  RegValue value;  // kSetValue: the value; kDeleteValue: value.name names it
};

// The registry: a tree of keys holding typed values.
//
// Key paths are written "ROOT\Sub\Sub" where ROOT is HKEY_LOCAL_MACHINE (or HKLM),
// HKEY_CURRENT_USER (HKCU), HKEY_USERS (HKU) or HKEY_CLASSES_ROOT (HKCR). Key names and value
// names compare without regard to ASCII case; the spelling first written is the one kept.
// Enumerations come in a stable order: by name, without regard to case.
// Every method returns a Windows error number (0 success, 2 no such key or value,
// 87 malformed path) and is safe to call from many threads at once.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // Creates the key and any missing parents; an existing key is success.
  virtual uint32_t CreateKey(std::string_view key) = 0;
  virtual bool KeyExists(std::string_view key) = 0;

  virtual uint32_t GetValue(std::string_view key, std::string_view name, RegValue* out) = 0;
  // Creates the key when missing; `value.name` is ignored in favour of `name`.
  virtual uint32_t SetValue(std::string_view key, std::string_view name, const RegValue& value) = 0;
  virtual uint32_t DeleteValue(std::string_view key, std::string_view name) = 0;
  // Deletes the key with all its subkeys and values.
  virtual uint32_t DeleteKey(std::string_view key) = 0;

  // Names of the direct subkeys of `key`, ordered by name without regard to case.
  virtual uint32_t ListSubkeys(std::string_view key, std::vector<std::string>* names) = 0;
  // Values of `key`, ordered by name without regard to case.
  virtual uint32_t ListValues(std::string_view key, std::vector<RegValue>* values) = 0;

  // Applies every change or none of them.
  virtual uint32_t Apply(const std::vector<RegChange>& changes) = 0;
};

// A registry held in memory, for tests and for processes without a state directory.
std::shared_ptr<RegistryStore> NewMemoryRegistry();

// The registry this process uses. Until SetRegistry() is called it is an empty memory registry.
RegistryStore& Registry();
void SetRegistry(std::shared_ptr<RegistryStore> store);

// Turns "HKLM\a\b" into "HKEY_LOCAL_MACHINE\a\b" and trims trailing backslashes; returns false
// for an unknown root or an empty path component.
bool CanonicalKeyPath(std::string_view key, std::string* canonical);

}  // namespace platform
