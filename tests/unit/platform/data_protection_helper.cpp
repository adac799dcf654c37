// A second process for data_protection_test: it has a key of its own.
//   data_protection_helper protect HEX     prints the protected bytes as hex
//   data_protection_helper unprotect HEX   prints the error number of unprotecting them
// Both use the description "XMLAPI" and the entropy "entropy".
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_protection.h"

namespace {

const std::vector<uint8_t> kEntropy = {'e', 'n', 't', 'r', 'o', 'p', 'y'};

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string_view mode = argv[1];
  std::vector<uint8_t> input = FromHex(argv[2]);
  std::vector<uint8_t> output;
  if (mode == "protect") {
    if (platform::ProtectData(input, "XMLAPI", kEntropy, &output) != 0) return 1;
    for (uint8_t byte : output) std::printf("%02x", byte);
    return 0;
  }
  if (mode == "unprotect") {
    std::printf("%u", platform::UnprotectData(input, "XMLAPI", kEntropy, &output));
    return 0;
  }
  return 2;
}
