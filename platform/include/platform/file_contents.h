#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Reads the whole file at `path` as bytes into *contents. Returns 0, kErrorFileNotFound,
// kErrorAccessDenied (also for a directory) or another Windows error number; *contents is left
// alone on failure.
uint32_t ReadFileContents(const std::string& path, std::string* contents);

}  // namespace platform
