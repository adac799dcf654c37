#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xmlapi {

// A step of the HTTPS service that failed: the HRESULT and the error strings that explain it.
struct ListenerError {
  uint32_t hresult = 0;
  std::vector<std::string> strings;
};

// HRESULTs the listener reports.
inline constexpr uint32_t kHresultInvalidArgument = 0x80070057;   // E_INVALIDARG
inline constexpr uint32_t kHresultInvalidOperation = 0x803D0003;  // the service used wrongly
inline constexpr uint32_t kHresultFail = 0x80004005;              // E_FAIL

// The HRESULT of a Windows error number.
constexpr uint32_t HresultFromWin32(uint32_t error) {
  return error == 0 ? 0 : (error & 0x0000FFFF) | 0x80070000;
}

// Turns a failed socket call (an errno value and the system's text for it) into what the
// service reports: an address already in use is ERROR_ALREADY_EXISTS, as when another service
// holds the port, and a refused port ERROR_ACCESS_DENIED.
ListenerError ListenerErrorFromSystem(int error_number, const std::string& system_text);

// Logs a failed step: "Failure: errorCode=0x%lx", the note for misuse, then each error string.
void LogListenerFailure(const ListenerError& error);

}  // namespace xmlapi
