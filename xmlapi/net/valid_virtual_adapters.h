#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xmlapi {

// Description fragments of virtual adapters that count as connected whenever they are up.
// Read once per process, on first need, from the ValidVirtualAdapters setting (a policy value
// wins; default "Multiplexor"). Thread-safe.
std::vector<std::string> ValidVirtualAdapters();

// Splits the setting's text at ";", trims " \t\r\n" from each item and drops empty ones.
std::vector<std::string> SplitAdapterFragments(std::string_view text);

// Forgets the list, so that the next call reads the setting again.
void ResetValidVirtualAdaptersForTest();

}  // namespace xmlapi
