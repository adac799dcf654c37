/*
 * Logs a cloud sign-in failure with its caller's address and source line, and returns the result
 * code unchanged.
 */
#include "xmlapi/cloud/entra_result.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

// noinline keeps the return address that of FailLog's caller.
__attribute__((noinline)) EntraResult FailLog(const char* text, EntraResult hr,
                                              std::source_location where) {
  __SysMessage(kLogError, kModule, "[EntraAuth] FailLog: [%p] [%d] %s, hr=%08x",
               __builtin_return_address(0), static_cast<int>(where.line()), text, hr);
  return hr;
}

}  // namespace xmlapi
