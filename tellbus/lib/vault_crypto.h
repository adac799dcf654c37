#pragma once

// The vault's ciphers and key derivations over OpenSSL. Every function returns false when
// OpenSSL fails or, for the decrypting ones, when the data does not open with the key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "secret_bytes.h"

namespace CORE::internal {

using Bytes = std::span<const uint8_t>;

inline constexpr size_t kVaultKeySize = 32;  // AES-256
inline constexpr size_t kBlockSize = 16;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

enum class Digest { kSha1, kSha256 };
enum class Padding { kNone, kPkcs7 };

// `size` bytes from the system's random generator.
bool RandomBytes(size_t size, SecretBytes* out);

// PBKDF2-HMAC over `password` with the salt and iteration count; `size` bytes.
bool Pbkdf2(Bytes password, Bytes salt, int iterations, Digest digest, size_t size,
            SecretBytes* out);

// HKDF with SHA-256; `size` bytes.
bool HkdfSha256(Bytes key, Bytes salt, Bytes info, size_t size, SecretBytes* out);

// AES-256-CBC with a 32-byte key and a 16-byte IV. Without padding the input must be whole
// blocks; with PKCS#7 a wrong key shows as bad padding (false), most of the time.
bool AesCbc(bool encrypt, Bytes key, Bytes iv, Padding padding, Bytes input, SecretBytes* out);

// AES-256-GCM: `sealed` is nonce (12) | cipher text | tag (16), the nonce random.
bool GcmSeal(Bytes key, Bytes associated_data, Bytes plain, std::vector<uint8_t>* sealed);
// False when the tag does not match: wrong key, other associated data or changed bytes.
bool GcmOpen(Bytes key, Bytes associated_data, Bytes sealed, SecretBytes* plain);

}  // namespace CORE::internal
