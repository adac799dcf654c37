/*
 * Maps each key vault operation name to a handler that reads its values from the request, calls
 * the KeyStore and the crypto helpers, and fills the reply. Handlers check their input before they
 * touch the store. Key names are parsed by NameValue, and key bytes are read through ReadKey. New
 * versions go through KeyStore::Add with a KeyMaker that supplies random or HKDF-derived bytes.
 * Binary input is copied into Input, which wipes its copy; output goes to "binaryOut".
 * RunVaultOperation finds the handler by exact name in kOperations and answers an unknown name
 * with a bad request.
 */
#include "key_vault_operations.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "key_name.h"
#include "vault_crypto.h"

namespace CORE::internal {
namespace {

constexpr int kMaxIterations = 1000000;
constexpr char kBinaryIn[] = "binaryIn";
constexpr char kBinaryOut[] = "binaryOut";

// A copy of the request's binary input, wiped when done with.
class Input {
 public:
  explicit Input(const PropertyBag& request) : bytes_(request.getBinary(kBinaryIn)) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // Wiping in the destructor clears the copy on every return path, early errors included.
  ~Input() { Wipe(bytes_); }
  Bytes bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

void SetOutput(PropertyBag& reply, Bytes bytes) {
  // Any earlier "binaryOut" is removed first, so the reply holds only this output.
  reply.remove(kBinaryOut);
  reply.addBinary(kBinaryOut, bytes.data(), bytes.size());
}

// kOptional accepts "NAME" or "NAME#n", kRequired demands "#n", and kRefused forbids it.
enum class Version { kOptional, kRequired, kRefused };

// The key name in the request value `value`.
VaultStatus NameValue(const PropertyBag& request, std::string_view value, Version version,
                      KeyName* key) {
  // The value must be plain text, not a nested bag or binary data.
  if (!request.contains(value) || request.isBag(value) || request.isBinary(value)) {
    return BadRequest("missing key name \"" + std::string(value) + "\"");
  }
  std::string error;
  if (!ParseKeyName(request.get(value), key, &error)) return BadRequest(error);
  if (version == Version::kRequired && key->version == 0) {
    return BadRequest("\"" + std::string(value) + "\" needs a version (NAME#n)");
  }
  if (version == Version::kRefused && key->version != 0) {
    return BadRequest("\"" + std::string(value) + "\" takes no version");
  }
  return VaultOk();
}

VaultStatus ReadKey(KeyStore& store, const PropertyBag& request, std::string_view value,
                    StoredKey* key) {
  KeyName name;
  if (VaultStatus status = NameValue(request, value, Version::kOptional, &name); !status.ok()) {
    return status;
  }
  return store.Read(name.name, name.version, key);
}

// The request values of the two operations with a password-derived key.
struct Derivation {
  std::vector<uint8_t> salt;
  Digest digest = Digest::kSha1;
  int iterations = 0;
  std::optional<std::vector<uint8_t>> iv;  // from "transform"/"KP_IV"
};

VaultStatus ReadDigest(const PropertyBag& request, Digest* digest) {
  // Matching ignores case, so "SHA256" and "Sha256" are both accepted.
  const std::string name = FoldedName(request.get("hashAlgorithm"));
  if (name == "sha1") {
    *digest = Digest::kSha1;
  } else if (name == "sha256") {
    *digest = Digest::kSha256;
  } else {
    return BadRequest("hashAlgorithm must be SHA1 or SHA256");
  }
  return VaultOk();
}

VaultStatus ReadTransform(const PropertyBag& request, Derivation* derivation) {
  // A transform is optional, but when present it must be a bag holding a binary KP_IV of exactly
  // 16 bytes.
  if (!request.contains("transform")) return VaultOk();
  const PropertyBag* transform = request.getBagPtr("transform");
  if (transform == nullptr || !transform->isBinary("KP_IV")) {
    return BadRequest("transform needs the binary KP_IV");
  }
  derivation->iv = transform->getBinary("KP_IV");
  if (derivation->iv->size() != kBlockSize) return BadRequest("KP_IV must be 16 bytes");
  return VaultOk();
}

VaultStatus ReadDerivation(const PropertyBag& request, Derivation* derivation) {
  derivation->salt = request.getBinary("salt");
  if (!request.isBinary("salt") || derivation->salt.empty()) {
    return BadRequest("missing binary salt");
  }
  // A missing "iterations" reads as 0 and is rejected.
  derivation->iterations = request.getInt("iterations", 0);
  if (derivation->iterations < 1 || derivation->iterations > kMaxIterations) {
    return BadRequest("iterations must be 1 to " + std::to_string(kMaxIterations));
  }
  if (VaultStatus status = ReadDigest(request, &derivation->digest); !status.ok()) return status;
  return ReadTransform(request, derivation);
}

VaultStatus CipherFailed(const StoredKey& key) {
  return VaultError(kKeyVaultErrCipher, "cannot decipher with " +
                                            VersionedName(key.name, key.version) +
                                            ": wrong key or damaged data");
}

// AES-256-CBC under a key made with PBKDF2 from the vault key. With an IV from the transform the
// key is 32 bytes and the text padded (PKCS#7); without, 48 bytes give the key and the IV and
// the text is whole blocks, unpadded.
VaultStatus DerivedKeyCipher(KeyStore& store, const PropertyBag& request, PropertyBag& reply,
                             bool encrypt) {
  Derivation derivation;
  if (VaultStatus status = ReadDerivation(request, &derivation); !status.ok()) return status;
  Input input(request);
  const bool padded = derivation.iv.has_value();
  // Unpadded mode needs whole blocks; padded encryption accepts any length, empty included.
  if (!padded && input.bytes().size() % kBlockSize != 0) {
    return BadRequest("data must be whole blocks of 16 bytes");
  }
  // Deciphering empty input is refused in both modes.
  if (!encrypt && input.bytes().empty()) return BadRequest("no data to decipher");
  StoredKey key;
  if (VaultStatus status = ReadKey(store, request, "name", &key); !status.ok()) return status;
  SecretBytes derived;
  // Without an IV, 32 + 16 = 48 bytes are derived: the first 32 are the AES key and the last 16
  // the IV. With an IV from the transform, only 32 bytes are derived.
  if (!Pbkdf2(key.bytes, derivation.salt, derivation.iterations, derivation.digest,
              padded ? kVaultKeySize : kVaultKeySize + kBlockSize, &derived)) {
    return VaultError(kKeyVaultErrStore, "key derivation failed");
  }
  Bytes aes_key(derived.data(), kVaultKeySize);
  Bytes iv = padded ? Bytes(*derivation.iv) : Bytes(derived.data() + kVaultKeySize, kBlockSize);
  SecretBytes output;
  if (!AesCbc(encrypt, aes_key, iv, padded ? Padding::kPkcs7 : Padding::kNone, input.bytes(),
              &output)) {
    // A failure while deciphering, such as bad PKCS#7 padding from a wrong key, is reported as a
    // cipher error naming the key version.
    return encrypt ? VaultError(kKeyVaultErrStore, "cannot encipher") : CipherFailed(key);
  }
  SetOutput(reply, output);
  return VaultOk();
}

VaultStatus DecipherWithDerivedKey(KeyStore& store, const PropertyBag& request,
                                   PropertyBag& reply) {
  return DerivedKeyCipher(store, request, reply, /*encrypt=*/false);
}

VaultStatus EncipherWithDerivedKey(KeyStore& store, const PropertyBag& request,
                                   PropertyBag& reply) {
  return DerivedKeyCipher(store, request, reply, /*encrypt=*/true);
}

// The key's own cipher: AES-256-GCM, nonce | cipher text | tag.
VaultStatus Encipher(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  StoredKey key;
  if (VaultStatus status = ReadKey(store, request, "name", &key); !status.ok()) return status;
  Input input(request);
  std::vector<uint8_t> sealed;
  // No associated data is used here, unlike data items and wrapped keys, so the output opens with
  // the key alone.
  if (!GcmSeal(key.bytes, {}, input.bytes(), &sealed)) {
    return VaultError(kKeyVaultErrStore, "cannot encipher");
  }
  SetOutput(reply, sealed);
  return VaultOk();
}

VaultStatus Decipher(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  Input input(request);
  // Anything shorter than a nonce plus a tag cannot be sealed text; this is checked before the key
  // is read.
  if (input.bytes().size() < kGcmNonceSize + kGcmTagSize) {
    return BadRequest("data shorter than " + std::to_string(kGcmNonceSize + kGcmTagSize) +
                      " bytes");
  }
  StoredKey key;
  if (VaultStatus status = ReadKey(store, request, "name", &key); !status.ok()) return status;
  SecretBytes plain;
  if (!GcmOpen(key.bytes, {}, input.bytes(), &plain)) return CipherFailed(key);
  SetOutput(reply, plain);
  return VaultOk();
}

VaultStatus Latest(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  KeyName name;
  int32_t version = 0;
  VaultStatus status = NameValue(request, "name", Version::kRefused, &name);
  if (status.ok()) status = store.Latest(name.name, &version);
  if (status.ok()) reply.setInt("gen", version);
  return status;
}

VaultStatus Exist(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  KeyName name;
  VaultStatus status = NameValue(request, "name", Version::kRequired, &name);
  if (status.ok()) status = store.Exists(name.name, name.version);
  if (status.ok()) reply.setInt("gen", name.version);
  return status;
}

VaultStatus IsShared(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  KeyName name;
  int32_t latest = 0;
  VaultStatus status = NameValue(request, "name", Version::kOptional, &name);
  if (status.ok()) {
    // With "#n" it checks that this version exists; without one it checks that any version exists,
    // and the newest number is discarded. "shared" is set only when the key is found.
    status =
        name.version ? store.Exists(name.name, name.version) : store.Latest(name.name, &latest);
  }
  // Shared means the group is SHARED in any case, so "shared##k" counts.
  if (status.ok()) reply.setBool("shared", FoldedName(name.group) == FoldedName(kSharedGroup));
  return status;
}

// The name and version are ignored: each version gets 32 fresh random bytes.
VaultStatus RandomKey(std::string_view /*name*/, int32_t /*version*/, SecretBytes* bytes) {
  if (!RandomBytes(kVaultKeySize, bytes)) return VaultError(kKeyVaultErrStore, "no random bytes");
  return VaultOk();
}

void ReplyAdded(const StoredKey& added, PropertyBag& reply) {
  reply.setInt("gen", added.version);
  // The name as stored, which may differ in case from the one in the request.
  reply.set("name", added.name);
}

// A new random version of a key of `kind`, refused for a name of another kind.
VaultStatus AddRandom(KeyStore& store, const PropertyBag& request, PropertyBag& reply,
                      KeyKind kind) {
  KeyName name;
  StoredKey added;
  VaultStatus status = NameValue(request, "name", Version::kRefused, &name);
  if (status.ok()) {
    // Always the next version. kMustMatch refuses, for example, addMaster on a name that already
    // holds context keys.
    status = store.Add(name.name, kind, KeyStore::KindRule::kMustMatch, 0, RandomKey, &added);
  }
  if (status.ok()) ReplyAdded(added, reply);
  return status;
}

VaultStatus AddMaster(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  return AddRandom(store, request, reply, KeyKind::kMaster);
}

VaultStatus AddContext(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  return AddRandom(store, request, reply, KeyKind::kContext);
}

// The version "add" asks for: the value "version", the name's "#n", or 0 for the next one.
VaultStatus RequestedVersion(const PropertyBag& request, const KeyName& name, int32_t* version) {
  *version = name.version;
  if (!request.contains("version")) return VaultOk();
  // Example: "k#2" with "version" 2 is accepted, while "k#2" with 3 is refused; any asked version
  // below 1 is rejected.
  const int32_t asked = request.getInt("version", 0);
  if (asked < 1) return BadRequest("version must be a number from 1");
  if (name.version && name.version != asked) return BadRequest("two different versions asked");
  *version = asked;
  return VaultOk();
}

// A random version of any key, numbered as asked or the next one; a new name is a plain key.
VaultStatus Add(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  KeyName name;
  int32_t version = 0;
  StoredKey added;
  VaultStatus status = NameValue(request, "name", Version::kOptional, &name);
  if (status.ok()) status = RequestedVersion(request, name, &version);
  if (status.ok()) {
    // kKeepExisting lets an existing name keep its kind; a new name becomes a plain key.
    status = store.Add(name.name, KeyKind::kKey, KeyStore::KindRule::kKeepExisting, version,
                       RandomKey, &added);
  }
  if (status.ok()) ReplyAdded(added, reply);
  return status;
}

// A new version of "name" made with HKDF from `secret` and `salt`, bound to the new version.
VaultStatus AddDerived(KeyStore& store, const PropertyBag& request, PropertyBag& reply,
                       const SecretBytes& secret, const SecretBytes& salt) {
  KeyName name;
  if (VaultStatus status = NameValue(request, "name", Version::kRefused, &name); !status.ok()) {
    return status;
  }
  // The info is the folded "name#version" of the version being added. Example: adding to "Derived"
  // whose newest is 1 gives "derived#2", so each version gets distinct bytes from the same secret
  // and salt. The maker runs inside Add's transaction, so `version` is the one that is inserted.
  auto derive = [&](std::string_view stored_name, int32_t version, SecretBytes* bytes) {
    const std::string info = VersionedName(FoldedName(stored_name), version);
    if (HkdfSha256(secret, salt, Bytes(reinterpret_cast<const uint8_t*>(info.data()), info.size()),
                   kVaultKeySize, bytes)) {
      return VaultOk();
    }
    return VaultError(kKeyVaultErrStore, "key derivation failed");
  };
  StoredKey added;
  VaultStatus status =
      store.Add(name.name, KeyKind::kDerived, KeyStore::KindRule::kMustMatch, 0, derive, &added);
  if (status.ok()) ReplyAdded(added, reply);
  return status;
}

VaultStatus RequireKind(const StoredKey& key, KeyKind kind) {
  if (key.kind == kind) return VaultOk();
  return BadRequest(key.name + " is a " + KindName(key.kind) + " key, not a " + KindName(kind) +
                    " key");
}

// Reads the "master" and "context" keys (each the newest unless "#n" is given) and checks their
// kinds. It then derives "name" with the master bytes as the secret and the context bytes as the
// salt.
VaultStatus DeriveKey(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  StoredKey master;
  StoredKey context;
  VaultStatus status = ReadKey(store, request, "master", &master);
  if (status.ok()) status = RequireKind(master, KeyKind::kMaster);
  if (status.ok()) status = ReadKey(store, request, "context", &context);
  if (status.ok()) status = RequireKind(context, KeyKind::kContext);
  if (!status.ok()) return status;
  return AddDerived(store, request, reply, master.bytes, context.bytes);
}

VaultStatus DeriveFromKey(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  StoredKey key;
  if (VaultStatus status = ReadKey(store, request, "key", &key); !status.ok()) return status;
  // Any kind of key may serve as the secret here; the salt is empty.
  return AddDerived(store, request, reply, key.bytes, SecretBytes());
}

// Local storage: items of at most this many bytes, under names of at most this many characters.
constexpr size_t kMaxDataSize = 64 * 1024;
constexpr size_t kMaxItemName = 256;

// The item name of a data request, in the value "name": any text but an empty one.
VaultStatus ItemValue(const PropertyBag& request, std::string* item) {
  // The item name is used as given, not parsed as a key name; its limit counts bytes of the text.
  if (!request.contains("name") || request.isBag("name") || request.isBinary("name") ||
      request.get("name").empty()) {
    return BadRequest("missing item name \"name\"");
  }
  *item = request.get("name");
  if (item->size() > kMaxItemName) {
    return BadRequest("item name longer than " + std::to_string(kMaxItemName));
  }
  return VaultOk();
}

// What an item's sealed bytes are bound to, so that one item's row cannot stand in for another's.
std::vector<uint8_t> DataBinding(std::string_view item) {
  // Folding makes the binding match the case-insensitive item column: "Foo" and "foo" both bind to
  // "data:foo".
  const std::string binding = "data:" + FoldedName(item);
  return std::vector<uint8_t>(binding.begin(), binding.end());
}

// Seals the binary input with the key named in "key" (its latest version unless it names one)
// and keeps it under the item "name", replacing what was there.
VaultStatus PutData(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  std::string item;
  if (VaultStatus status = ItemValue(request, &item); !status.ok()) return status;
  Input input(request);
  if (input.bytes().size() > kMaxDataSize) {
    return BadRequest("data longer than " + std::to_string(kMaxDataSize) + " bytes");
  }
  StoredKey key;
  if (VaultStatus status = ReadKey(store, request, "key", &key); !status.ok()) return status;
  // The exact version used is stored, so GetData opens with that version even after newer ones are
  // added.
  StoredData data{key.name, key.version, {}};
  if (!GcmSeal(key.bytes, DataBinding(item), input.bytes(), &data.sealed)) {
    return VaultError(kKeyVaultErrStore, "cannot seal data");
  }
  VaultStatus status = store.PutData(item, data);
  // The reply names the sealing key as "NAME#n".
  if (status.ok()) reply.set("key", VersionedName(key.name, key.version));
  return status;
}

VaultStatus GetData(KeyStore& store, const PropertyBag& request, PropertyBag& reply) {
  std::string item;
  StoredData data;
  StoredKey key;
  VaultStatus status = ItemValue(request, &item);
  if (status.ok()) status = store.GetData(item, &data);
  // Reads the recorded version; if that key row is gone, the answer is kKeyVaultErrNoKey.
  if (status.ok()) status = store.Read(data.key_name, data.key_version, &key);
  if (!status.ok()) return status;
  SecretBytes plain;
  // Opening fails if the row's sealed bytes were moved under another item name, because the
  // binding differs.
  if (!GcmOpen(key.bytes, DataBinding(item), data.sealed, &plain)) return CipherFailed(key);
  SetOutput(reply, plain);
  return VaultOk();
}

VaultStatus RemoveData(KeyStore& store, const PropertyBag& request, PropertyBag& /*reply*/) {
  std::string item;
  if (VaultStatus status = ItemValue(request, &item); !status.ok()) return status;
  return store.RemoveData(item);
}

struct Operation {
  std::string_view name;
  VaultStatus (*run)(KeyStore& store, const PropertyBag& request, PropertyBag& reply);
};

constexpr std::array kOperations = {
    Operation{"latest", Latest},
    Operation{"exist", Exist},
    Operation{"isShared", IsShared},
    Operation{"decipherWithDerivedKey", DecipherWithDerivedKey},
    Operation{"encipherWithDerivedKey", EncipherWithDerivedKey},
    Operation{"decipher", Decipher},
    Operation{"encipher", Encipher},
    Operation{"addMaster", AddMaster},
    Operation{"addContext", AddContext},
    Operation{"deriveKey", DeriveKey},
    Operation{"deriveFromKey", DeriveFromKey},
    Operation{"add", Add},
    Operation{"putData", PutData},
    Operation{"getData", GetData},
    Operation{"removeData", RemoveData},
};

}  // namespace

VaultStatus RunVaultOperation(KeyStore& store, std::string_view operation,
                              const PropertyBag& request, PropertyBag& reply) {
  for (const Operation& candidate : kOperations) {
    // Names are matched exactly, with case, and the first match runs.
    if (candidate.name == operation) return candidate.run(store, request, reply);
  }
  return BadRequest("unknown key vault operation \"" + std::string(operation) + "\"");
}

}  // namespace CORE::internal
