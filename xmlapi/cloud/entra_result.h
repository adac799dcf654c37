#pragma once

// Result codes of cloud sign-in (0 success, else a failure code of the HRESULT kind) and the one
// line with which a failure is logged where it is raised.

#include <cstdint>
#include <source_location>

namespace xmlapi {

using EntraResult = uint32_t;

inline constexpr EntraResult kEntraOk = 0;
inline constexpr EntraResult kEntraNotImplemented = 0x80004001;  // an unknown command
inline constexpr EntraResult kEntraFail = 0x80004005;
inline constexpr EntraResult kEntraInvalidData = 0x8007000D;   // a malformed message
inline constexpr EntraResult kEntraNotSupported = 0x80070032;  // the feature or path is off
inline constexpr EntraResult kEntraInvalidArg = 0x80070057;
inline constexpr EntraResult kEntraOverflow = 0x80070216;
inline constexpr EntraResult kEntraNotFound = 0x80070490;

// A Windows error number as a result code.
constexpr EntraResult EntraResultFromError(uint32_t error) {
  return error == 0 ? kEntraOk : (0x80070000u | (error & 0xFFFFu));
}

// Logs "[EntraAuth] FailLog: [caller] [line] text, hr=..." at error level and returns `hr`.
EntraResult FailLog(const char* text, EntraResult hr,
                    std::source_location where = std::source_location::current());

}  // namespace xmlapi
