/*
 * Turns a failed socket call into the HRESULT and strings the HTTPS service reports, and logs such
 * failures at trace level. Errno values with a Windows counterpart get that error's HRESULT and
 * the platform's text for it. All other values become E_FAIL carrying the system's own text.
 */
#include "xmlapi/http/listener_failure.h"

#include <cerrno>

#include "platform/error.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// The Windows error number of an errno value, 0 when none fits.
uint32_t Win32ErrorOf(int error_number) {
  switch (error_number) {
    case EADDRINUSE:
      return platform::kErrorAlreadyExists;
    case EACCES:
    case EPERM:
      return platform::kErrorAccessDenied;
    case EINVAL:
    case EADDRNOTAVAIL:
      return platform::kErrorInvalidParameter;
    case ENOMEM:
    case ENOBUFS:
      return platform::kErrorNotEnoughMemory;
    default:
      return 0;
  }
}

}  // namespace

ListenerError ListenerErrorFromSystem(int error_number, const std::string& system_text) {
  uint32_t win32 = Win32ErrorOf(error_number);
  // For example, ECONNREFUSED has no case, so the result is kHresultFail with system_text as its
  // only string.
  if (win32 == 0) return ListenerError{kHresultFail, {system_text}};
  // For example, EADDRINUSE gives HresultFromWin32(kErrorAlreadyExists) and that error's formatted
  // text.
  return ListenerError{HresultFromWin32(win32), {platform::FormatError(win32)}};
}

void LogListenerFailure(const ListenerError& error) {
  __SysMessage(kLogTrace, kModule, "Failure: errorCode=0x%lx",
               static_cast<unsigned long>(error.hresult));
  if (error.hresult == kHresultInvalidArgument || error.hresult == kHresultInvalidOperation) {
    __SysMessage(kLogTrace, kModule, "Error due to invalid use WS API.");
  }
  for (const std::string& text : error.strings) {
    // The length is passed explicitly so the whole string is printed.
    __SysMessage(kLogTrace, kModule, "%.*s", static_cast<int>(text.size()), text.data());
  }
}

}  // namespace xmlapi
