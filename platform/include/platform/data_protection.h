#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// Protects bytes for this process only: AES-256-GCM under a random key made once per process,
// with `description` and `entropy` bound as associated data. The output is one byte string
// (nonce, cipher text, tag). Returns a Windows error number.
uint32_t ProtectData(const std::vector<uint8_t>& clear, std::string_view description,
                     const std::vector<uint8_t>& entropy, std::vector<uint8_t>* protected_bytes);

// Reverses ProtectData; 13 (invalid data) when the bytes were not protected by this process with
// the same description and entropy. `description` is the one given at protection.
uint32_t UnprotectData(const std::vector<uint8_t>& protected_bytes, std::string_view description,
                       const std::vector<uint8_t>& entropy, std::vector<uint8_t>* clear);

}  // namespace platform
