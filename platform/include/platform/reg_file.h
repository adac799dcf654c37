#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

// Reads the text of a .reg file (first line "Windows Registry Editor Version 5.00" or
// "REGEDIT4"; sections "[KEY]" and "[-KEY]"; values "name"="text", @="text", dword:, qword via
// hex(b):, hex:, hex(2):, hex(7):, "name"=-). A malformed file yields false with
// `error` = "FILE:LINE: reason" and no changes. `file_name` only labels the error.
bool ParseRegFile(std::string_view text, std::string_view file_name,
                  std::vector<RegChange>* changes, std::string* error);

// Parses and applies the file atomically: either every change is made or none.
uint32_t ImportRegFile(RegistryStore& store, const std::string& path, std::string* error);

// The text of a .reg file holding `key` (or every root when empty) with its subkeys and values,
// in the store's enumeration order. Importing it into an empty store gives the same tree.
uint32_t ExportRegFile(RegistryStore& store, std::string_view key, std::string* text);

}  // namespace platform
