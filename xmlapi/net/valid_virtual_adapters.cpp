/*
 * Caches the description fragments read from the ValidVirtualAdapters setting.
 * ValidVirtualAdapters fills the cache under g_mu on its first call and returns copies afterwards.
 * The test reset clears the cache, so the next call reads the setting again.
 */
#include "xmlapi/net/valid_virtual_adapters.h"

#include <mutex>
#include <optional>

#include "tellbus/corestring.h"
#include "xmlapi/net/address_config.h"

namespace xmlapi {
namespace {

std::mutex g_mu;
std::optional<std::vector<std::string>> g_fragments;  // guarded by g_mu

std::vector<std::string> ReadFragments() {
  std::string path = std::string(kAgentConfigurationKey) + "\\ValidVirtualAdapters";
  return SplitAdapterFragments(CORE::corestring().readRegistryPolicyOverride(path, "Multiplexor"));
}

}  // namespace

std::vector<std::string> SplitAdapterFragments(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::vector<std::string> fragments;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    // Example: "a; ;b;" yields "a" and "b". The blank item is skipped, and the trailing ";" leaves
    // an empty rest that ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t first = item.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) continue;
    size_t last = item.find_last_not_of(kBlanks);
    fragments.emplace_back(item.substr(first, last - first + 1));
  }
  return fragments;
}

std::vector<std::string> ValidVirtualAdapters() {
  std::lock_guard lock(g_mu);
  if (!g_fragments) g_fragments = ReadFragments();
  return *g_fragments;
}

void ResetValidVirtualAdaptersForTest() {
  std::lock_guard lock(g_mu);
  g_fragments.reset();
}

}  // namespace xmlapi
