/*
 * Sets up key vault tests on a state directory of their own and lets them check the vault's
 * results without going through the vault. TempDir creates the directory and removes it at the
 * end. CallVault runs one KeyVaultCall and keeps the response type, the reply bag and the output
 * bytes together in a VaultAnswer. StoredKeyBytes reads the wrapped row straight from state.db and
 * unwraps it with the master key file. Pbkdf2 and AesCbc call OpenSSL directly to compute expected
 * values.
 */
#pragma once

// A key vault on a state directory of the test's own, and what a test needs to check the vault's
// work independently: the key bytes of a version, read past the vault from the files it keeps.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tellbus/key_vault.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace CORE::testing {

using Bytes = std::vector<uint8_t>;

// Each character is copied as one byte and back again, with no encoding step, so every byte value
// survives both directions.
inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A fresh state directory, removed at the end.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in place and creates the directory. If it fails, path_
  // is left empty.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "key_vault_XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  // The error_code overload stops a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One KeyVaultCall with its reply.
struct VaultAnswer {
  // Holds -1 until KeyVaultCall's return value is stored in it.
  int resp_type = -1;
  PropertyBag reply;
  Bytes output;

  int32_t error() const { return reply.getError(); }
  // Returns -1 when the reply has no "gen" entry.
  int32_t gen() const { return reply.getInt("gen", -1); }
};

// Adds the pairs as string entries in the order given. A name that appears twice gives two
// entries, because add appends.
inline PropertyBag Request(std::initializer_list<std::pair<const char*, const char*>> values) {
  PropertyBag bag;
  for (const auto& [name, value] : values) bag.add(name, value);
  return bag;
}

// KeyVaultCall fills the reply and the output directly inside the returned answer. The input
// defaults to no bytes.
inline VaultAnswer CallVault(const char* operation, const PropertyBag& request,
                             const Bytes& input = {}) {
  VaultAnswer answer;
  answer.resp_type = KeyVaultCall(operation, request, answer.reply, input, &answer.output);
  return answer;
}

// The bytes of key `name` version `version` as the vault holds them: the row of state.db opened
// with the master key file, bound to the name in lower case and the version.
inline Bytes StoredKeyBytes(const TempDir& dir, const std::string& name, int version) {
  std::ifstream file(dir.File("keyvault.key"), std::ios::binary);
  // Reads the whole master key file. If the file is missing, master is empty and the size check
  // below returns no bytes.
  Bytes master((std::istreambuf_iterator<char>(file)), {});
  sqlite3* db = nullptr;
  // If the database can't be opened or the query can't be prepared, the step below yields no row,
  // and the function returns empty.
  sqlite3_open_v2(dir.File("state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, sqlite3_close);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT wrapped FROM keyvault_keys WHERE name = ?1 AND version = ?2", -1,
                     &stmt, nullptr);
  // This owner is declared after the database owner, so the statement is finalized before the
  // database is closed.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(stmt, sqlite3_finalize);
  sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 2, version);
  if (sqlite3_step(stmt) != SQLITE_ROW) return {};
  const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
  Bytes wrapped(blob, blob + sqlite3_column_bytes(stmt, 0));
  // The row is looked up with the name as passed, but the binding text is lowercased. For example,
  // name "Api" and version 3 give the binding "api#3".
  std::string binding = name + "#" + std::to_string(version);
  for (char& c : binding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A wrapped key is a 12-byte nonce, 32 key bytes and a 16-byte GCM tag, 60 bytes in all. Any
  // other size, or a master key that isn't 32 bytes, returns empty.
  if (master.size() != 32 || wrapped.size() != 12 + 32 + 16) return {};
  Bytes key(32);
  int length = 0;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  Bytes tag(wrapped.end() - 16, wrapped.end());
  // AES-256-GCM with the first 12 bytes as the nonce. The binding goes in as associated data, and
  // the tag is set before the final call, so Final fails if the row is filed under another name or
  // version.
  bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, master.data(),
                               wrapped.data()) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &length,
                              reinterpret_cast<const uint8_t*>(binding.data()),
                              static_cast<int>(binding.size())) == 1 &&
            EVP_DecryptUpdate(context.get(), key.data(), &length, wrapped.data() + 12, 32) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), key.data() + 32, &length) == 1;
  // Any failed step gives an empty result instead of partly decrypted bytes.
  return ok ? key : Bytes();
}

// PBKDF2-HMAC with "SHA1" or "SHA256".
inline Bytes Pbkdf2(const Bytes& password, const Bytes& salt, int iterations,
                    const std::string& hash, size_t size) {
  // Any hash name other than "SHA1" selects SHA-256. The result is exactly size bytes long.
  Bytes out(size);
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                    static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                    iterations, hash == "SHA1" ? EVP_sha1() : EVP_sha256(), static_cast<int>(size),
                    out.data());
  return out;
}

// AES-256-CBC; `padded` selects PKCS#7.
inline Bytes AesCbc(bool encrypt, const uint8_t* key, const uint8_t* iv, bool padded,
                    const Bytes& input) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  // Padding can add at most one 16-byte block. For example, a 20-byte input encrypted with padding
  // gives 32 bytes.
  Bytes out(input.size() + 16);
  int length = 0;
  int final_length = 0;
  // The last argument of CipherInit chooses between encrypting and decrypting. With padding off,
  // the input length must be a multiple of 16. Otherwise, or when decrypted padding is bad, the
  // result is empty.
  bool ok = EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(context.get(), padded) == 1 &&
            EVP_CipherUpdate(context.get(), out.data(), &length, input.data(),
                             static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(context.get(), out.data() + length, &final_length) == 1;
  if (!ok) return {};
  // Cuts the buffer down to the bytes actually produced by the update and final steps.
  out.resize(static_cast<size_t>(length + final_length));
  return out;
}

}  // namespace CORE::testing
