#include "xmlapi/http/request_body.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// The result a body read reports when the body does not fit its heap (quota exceeded).
constexpr unsigned long kQuotaExceeded = 0x803D000DUL;

}  // namespace

bool ReadRequestBody(const std::string& body, CORE::corestring* document) {
  if (body.size() > kBodyHeapBytes) {
    __SysMessage(kLogTrace, kModule, "Failed to get body. Result: 0x%lx", kQuotaExceeded);
    return false;
  }
  if (body.size() > kLargestRequestBody) {
    __SysMessage(kLogTrace, kModule, "Request is too large: %lu",
                 static_cast<unsigned long>(body.size()));
    *document = kTooLargeDocument;
    return true;
  }
  *document = body;
  return true;
}

}  // namespace xmlapi
