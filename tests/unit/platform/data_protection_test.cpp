#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/error.h"

namespace platform {
namespace {

const std::vector<uint8_t> kEntropy = {'e', 'n', 't', 'r', 'o', 'p', 'y'};
constexpr size_t kOverhead = 12 + 16;  // nonce and tag

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Protect(const std::vector<uint8_t>& clear,
                             std::string_view description = "XMLAPI",
                             const std::vector<uint8_t>& entropy = kEntropy) {
  std::vector<uint8_t> out;
  EXPECT_EQ(ProtectData(clear, description, entropy, &out), kErrorSuccess);
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Runs the helper binary (a new process, hence a new key) and returns what it printed.
std::string RunHelper(const std::string& mode, const std::vector<uint8_t>& bytes) {
  std::string command = std::string(XMLAPI_BIN_DIR) + "/data_protection_helper " + mode + " " +
                        (bytes.empty() ? "00" : Hex(bytes));
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  return output;
}

TEST(DataProtection, RoundTrip) {
  for (std::string_view text : {"", "p", "a longer secret with UTF-8 \xc3\xa9 bytes"}) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> sealed = Protect(Bytes(text));
    EXPECT_EQ(sealed.size(), text.size() + kOverhead);
    std::vector<uint8_t> clear = {'x'};
    ASSERT_EQ(UnprotectData(sealed, "XMLAPI", kEntropy, &clear), kErrorSuccess);
    EXPECT_EQ(clear, Bytes(text));
  }
}

TEST(DataProtection, FreshNonceEachTime) {
  EXPECT_NE(Protect(Bytes("same")), Protect(Bytes("same")));
}

TEST(DataProtection, RefusesAlteredInputs) {
  const std::vector<uint8_t> sealed = Protect(Bytes("secret"));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string_view description;
    std::vector<uint8_t> entropy;
  };
  auto flipped = [&](size_t index) {
    std::vector<uint8_t> copy = sealed;
    copy[index] ^= 0x01;
    return copy;
  };
  const Case kCases[] = {
      {"nonce changed", flipped(0), "XMLAPI", kEntropy},
      {"cipher text changed", flipped(12), "XMLAPI", kEntropy},
      {"tag changed", flipped(sealed.size() - 1), "XMLAPI", kEntropy},
      {"truncated", {sealed.begin(), sealed.end() - 1}, "XMLAPI", kEntropy},
      {"shorter than nonce and tag",
       {sealed.begin(), sealed.begin() + kOverhead - 1},
       "XMLAPI",
       kEntropy},
      {"empty", {}, "XMLAPI", kEntropy},
      {"wrong description", sealed, "XMLAPi", kEntropy},
      {"no description", sealed, "", kEntropy},
      {"wrong entropy", sealed, "XMLAPI", Bytes("entropz")},
      {"no entropy", sealed, "XMLAPI", {}},
      {"entropy byte moved into the description", sealed, "XMLAPIe", Bytes("ntropy")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> clear = {'x'};
    EXPECT_EQ(UnprotectData(c.bytes, c.description, c.entropy, &clear), kErrorInvalidData);
    EXPECT_EQ(clear, std::vector<uint8_t>{'x'}) << "no output on failure";
  }
}

TEST(DataProtection, AnotherProcessCannotUnprotect) {
  std::vector<uint8_t> ours = Protect(Bytes("secret"));
  EXPECT_EQ(RunHelper("unprotect", ours), std::to_string(kErrorInvalidData));

  std::vector<uint8_t> theirs = FromHex(RunHelper("protect", Bytes("secret")));
  ASSERT_EQ(theirs.size(), 6 + kOverhead) << "the helper protects with its own key";
  std::vector<uint8_t> clear;
  EXPECT_EQ(UnprotectData(theirs, "XMLAPI", kEntropy, &clear), kErrorInvalidData);
}

TEST(DataProtection, ThreadsShareOneKey) {
  std::vector<std::vector<uint8_t>> sealed(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] { sealed[i] = Protect(Bytes("from thread")); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<uint8_t>& bytes : sealed) {
    std::vector<uint8_t> clear;
    EXPECT_EQ(UnprotectData(bytes, "XMLAPI", kEntropy, &clear), kErrorSuccess);
  }
}

}  // namespace
}  // namespace platform
