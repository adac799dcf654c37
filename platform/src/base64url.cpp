/*
 * Converts between bytes and unpadded URL-safe base64 by way of OpenSSL's standard-alphabet block
 * routines. Encoding strips the '=' padding and maps '+' and '/' to '-' and '_'. Decoding checks
 * the URL alphabet, restores the padding and maps the characters back, then wipes its working
 * copy, and the output too on failure.
 */
#include "platform/base64url.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

bool IsUrlAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Overwrites the working copy, which may hold a secret's bytes, before it is released.
void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL the encoder writes. For
  // 5 bytes the buffer is 9, the text is 8 long, and stripping one '=' leaves 7.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

bool Base64UrlDecode(std::string_view text, std::string* bytes) {
  bytes->clear();
  // No byte count encodes to a length of 1 mod 4. '=', '+' and '/' fall outside the alphabet, so
  // padded or standard-alphabet input is refused.
  if (text.size() % 4 == 1 || !std::all_of(text.begin(), text.end(), IsUrlAlphabet)) return false;
  if (text.empty()) return true;
  // For 6 characters the padding is 2 and the buffer is 6 bytes. The decoder reports 6, and
  // subtracting the padding leaves 4 bytes.
  const size_t padding = (4 - text.size() % 4) % 4;
  std::string standard(text);
  standard.append(padding, '=');
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  bytes->resize(standard.size() / 4 * 3);
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                               reinterpret_cast<const unsigned char*>(standard.data()),
                               static_cast<int>(standard.size()));
  Wipe(standard);
  if (length < 0) {
    Wipe(*bytes);
    return false;
  }
  // The decoder counts the padding as zero bytes.
  bytes->resize(static_cast<size_t>(length) - padding);
  return true;
}

}  // namespace platform
