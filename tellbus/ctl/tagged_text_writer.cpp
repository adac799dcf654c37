/*
 * Enciphers a text for a TagKey and prefixes it with the tag that names the key. WriteTaggedText
 * first resolves the vault key and version with ResolveVersion, which creates missing session, SSO
 * and local storage keys and tries the group "SHARED" for ungrouped SMSS names. It then formats
 * the tag, has the vault encipher with exactly that version, and lays out the result per scheme.
 * All cipher work happens in the vault through CallVault; this code builds requests, supplies
 * random bytes and frames output.
 */
#include "tagged_text_writer.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/key_vault.h"
#include "vault_client.h"

namespace tellbusctl {
namespace {

// None of these derivation parameters is written into the output; only the salt or IV travels with
// the cipher text.
constexpr size_t kBlockSize = 16;
constexpr size_t kAesSaltSize = 8;
constexpr size_t kAesMinPadding = 4;
constexpr int kAesIterations = 1500;
constexpr uint8_t kSmssVersion = 1;
constexpr int kSmssIterations = 3501;
constexpr char kLsekMaster[] = "local master encryption key";
constexpr char kLsekContext[] = "local storage context";

// Plain bytes, zeroed when done with.
class PlainBytes {
 public:
  PlainBytes() = default;
  PlainBytes(const PlainBytes&) = delete;
  PlainBytes& operator=(const PlainBytes&) = delete;
  ~PlainBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  std::vector<uint8_t> bytes;
};

std::string Versioned(const std::string& name, int32_t version) {
  return name + "#" + std::to_string(version);
}

CORE::PropertyBag NameRequest(const std::string& name) {
  CORE::PropertyBag request;
  request.set("name", name);
  return request;
}

// The newest version of `name` (`*version` 0) or checks that `*version` exists.
VaultResult FindVersion(const std::string& name, int32_t* version) {
  CORE::PropertyBag reply;
  // Version 0 asks "latest" for the name, any other asks "exist" for name#n; on success the
  // version comes from the reply's "gen", on failure `*version` is left as it was.
  VaultResult result = *version ? CallVault("exist", NameRequest(Versioned(name, *version)), &reply)
                                : CallVault("latest", NameRequest(name), &reply);
  if (result.ok()) *version = reply.getInt("gen", 0);
  return result;
}

// As FindVersion; a missing key is made with `operation` first.
VaultResult FindOrMake(const std::string& name, int32_t* version, const char* operation,
                       const CORE::PropertyBag& request) {
  VaultResult found = FindVersion(name, version);
  // Only a missing key is created; success and any other error are returned as they are.
  if (found.code != CORE::kKeyVaultErrNoKey) return found;
  CORE::PropertyBag reply;
  VaultResult made = CallVault(operation, request, &reply);
  if (!made.ok()) return made;
  // The reply of the make call is not used; a second lookup for the same requested `*version`
  // yields the version.
  return FindVersion(name, version);
}

// The master, context and cipher keys of local storage, as the reading side expects them.
VaultResult EnsureLocalStorageKeys(const std::string& cipher_key) {
  int32_t version = 0;
  VaultResult result = FindOrMake(kLsekMaster, &version, "addMaster", NameRequest(kLsekMaster));
  // Reset because FindOrMake wrote the master's version into it; left as is, the context lookup
  // would ask "exist" for that version.
  version = 0;
  if (result.ok()) {
    result = FindOrMake(kLsekContext, &version, "addContext", NameRequest(kLsekContext));
  }
  if (!result.ok()) return result;
  CORE::PropertyBag derive = NameRequest(cipher_key);
  derive.set("master", kLsekMaster);
  derive.set("context", kLsekContext);
  version = 0;
  return FindOrMake(cipher_key, &version, "deriveKey", derive);
}

// The vault version to write with, making the system's own keys when missing. An SMSS key
// without a group that only the group "SHARED" holds is taken from there, as the reader would.
VaultResult ResolveVersion(TagKey* key, int32_t* version) {
  const std::string name = VaultKeyName(*key);
  *version = key->version;
  // The session key is always looked up as version 1 and, if missing, created as exactly version
  // 1.
  if (key->scheme == Scheme::kAes && key->name.empty()) {
    *version = 1;  // the reader takes the session key's tag "#" as version 1
    CORE::PropertyBag add = NameRequest(name);
    add.setInt("version", 1);
    return FindOrMake(name, version, "add", add);
  }
  // SSO is created with whatever version the vault picks; key->version still selects the version
  // used.
  if (key->scheme == Scheme::kAes && key->name == "SSO") {
    return FindOrMake(name, version, "add", NameRequest(name));
  }
  if (key->scheme == Scheme::kLsek) {
    if (VaultResult made = EnsureLocalStorageKeys(name); !made.ok()) return made;
  }
  VaultResult found = FindVersion(name, version);
  // For SMSS without a group the lookup is repeated as "SHARED##name" at the same version; if
  // found, `*key` takes the group so the tag and vault name written later carry it, otherwise the
  // first error is returned.
  if (found.code == CORE::kKeyVaultErrNoKey && key->scheme == Scheme::kSmss && key->group.empty()) {
    TagKey shared = *key;
    shared.group = "SHARED";
    *version = key->version;
    if (FindVersion(VaultKeyName(shared), version).ok()) {
      *key = shared;
      return {};
    }
  }
  return found;
}

bool RandomFill(uint8_t* data, size_t size) {
  return RAND_bytes(data, static_cast<int>(size)) == 1;
}

// Random padding bytes, none of them zero, whose last four read "abab".
bool MakePadding(size_t size, uint8_t* pad) {
  if (!RandomFill(pad, size)) return false;
  for (size_t i = 0; i < size; ++i) {
    // Zero bytes are redrawn one at a time, so the zero written after the padding is the first
    // zero in the plain text.
    while (pad[i] == 0) {
      if (!RandomFill(&pad[i], 1)) return false;
    }
  }
  // Needs size >= 4, which WriteAes ensures with kAesMinPadding.
  pad[size - 2] = pad[size - 4];
  pad[size - 1] = pad[size - 3];
  return true;
}

VaultResult CipherFailure(const std::string& text) { return {-1, text}; }

// salt (8) | whole blocks of: padding, a zero byte, the text.
VaultResult WriteAes(const std::string& vault_key, std::string_view text,
                     std::vector<uint8_t>* out) {
  if (text.empty()) return CipherFailure("an AES text cannot be empty");
  // Pads to whole blocks with at least 4 padding bytes: a 10-byte text gets 5 (16 bytes), a
  // 13-byte text 2, raised to 18 (32 bytes), so padding runs from 4 to 19.
  size_t padding = kBlockSize - (text.size() + 1) % kBlockSize;
  if (padding < kAesMinPadding) padding += kBlockSize;
  PlainBytes plain;
  plain.bytes.resize(padding + 1 + text.size());
  std::vector<uint8_t> salt(kAesSaltSize);
  if (!MakePadding(padding, plain.bytes.data()) || !RandomFill(salt.data(), salt.size())) {
    return CipherFailure("no random bytes");
  }
  plain.bytes[padding] = 0;
  std::copy(text.begin(), text.end(), plain.bytes.begin() + padding + 1);
  CORE::PropertyBag request = NameRequest(vault_key);
  // The random salt feeds the vault's key derivation and is also prepended to the output.
  request.setBinary("salt", salt);
  request.set("hashAlgorithm", "SHA1");
  request.setInt("iterations", kAesIterations);
  CORE::PropertyBag reply;
  std::vector<uint8_t> cipher;
  VaultResult result = CallVault("encipherWithDerivedKey", request, &reply, plain.bytes, &cipher);
  if (!result.ok()) return result;
  *out = std::move(salt);
  out->insert(out->end(), cipher.begin(), cipher.end());
  return result;
}

// version (1) | IV length | IV | cipher text, the IV also the salt of the key derivation.
VaultResult WriteSmss(const std::string& vault_key, std::string_view text,
                      std::vector<uint8_t>* out) {
  std::vector<uint8_t> iv(kBlockSize);
  if (!RandomFill(iv.data(), iv.size())) return CipherFailure("no random bytes");
  CORE::PropertyBag transform;
  transform.setBinary("KP_IV", iv);
  CORE::PropertyBag request = NameRequest(vault_key);
  request.setBag("transform", transform);
  // The same random 16 bytes serve as IV and salt; the output then starts with 0x01, 0x10 and
  // those 16 bytes.
  request.setBinary("salt", iv);
  request.set("hashAlgorithm", "SHA256");
  request.setInt("iterations", kSmssIterations);
  PlainBytes plain;
  plain.bytes.assign(text.begin(), text.end());
  CORE::PropertyBag reply;
  std::vector<uint8_t> cipher;
  VaultResult result = CallVault("encipherWithDerivedKey", request, &reply, plain.bytes, &cipher);
  if (!result.ok()) return result;
  *out = {kSmssVersion, static_cast<uint8_t>(iv.size())};
  out->insert(out->end(), iv.begin(), iv.end());
  out->insert(out->end(), cipher.begin(), cipher.end());
  return result;
}

VaultResult WriteLsek(const std::string& vault_key, std::string_view text,
                      std::vector<uint8_t>* out) {
  PlainBytes plain;
  plain.bytes.assign(text.begin(), text.end());
  CORE::PropertyBag reply;
  // No derivation or framing: the vault's output is the whole cipher text.
  return CallVault("encipher", NameRequest(vault_key), &reply, plain.bytes, out);
}

VaultResult WriteCipher(const TagKey& key, const std::string& vault_key, std::string_view text,
                        std::vector<uint8_t>* out) {
  switch (key.scheme) {
    case Scheme::kAes:
      return WriteAes(vault_key, text, out);
    case Scheme::kSmss:
      return WriteSmss(vault_key, text, out);
    case Scheme::kLsek:
      return WriteLsek(vault_key, text, out);
    case Scheme::kAsks:
      break;
  }
  return CipherFailure("no writer for this scheme");
}

}  // namespace

// `key` is a copy because ResolveVersion may move it into the group "SHARED".
bool WriteTaggedText(TagKey key, std::string_view text, std::string* tagged, std::string* error) {
  int32_t version = 0;
  VaultResult result = ResolveVersion(&key, &version);
  std::string tag;
  // The tag is formatted before enciphering, so a name that no tag can hold fails without an
  // encipher call.
  if (result.ok() && !FormatTag(key, version, &tag, error)) return false;
  std::vector<uint8_t> cipher;
  // The versioned vault name, e.g. "SHARED##mykey#2", makes the vault encipher with exactly the
  // version the tag names.
  if (result.ok()) result = WriteCipher(key, Versioned(VaultKeyName(key), version), text, &cipher);
  if (!result.ok()) {
    *error = result.text;
    if (result.code == CORE::kKeyVaultErrNoKey) *error += " (keyvault add makes a key)";
    return false;
  }
  *tagged = tag + CORE::corestring::base64Encode(cipher);
  return true;
}

}  // namespace tellbusctl
