// The request handling over the abstract request: verb, Content-Type, Cookie, Host, target and
// body from the input (fields end at 0xFF); the dispatcher parses the document as the real one
// does. The reply must always be one the listener can write or no reply at all.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/http/cookies.h"
#include "xmlapi/http/http_exchange.h"
#include "xmlapi/http/request_handler.h"

namespace {

void ParseOnly(const xmlapi::ClientRequest& request, xmlapi::ClientReply* reply) {
  CORE::PropertyBag bag;
  bag.addFromXml(request.text);
  reply->text = "<broker/>";
  reply->new_session_cookie = request.session_cookie;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    CORE::SetLogLevel(kLogError);
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(1'700'000'000);
    return true;
  }();
  (void)ready;
  fuzz::FuzzInput input(data, size);
  xmlapi::HttpRequest request;
  request.verb = std::string(input.Next());
  request.content_type = std::string(input.Next());
  request.cookie = std::string(input.Next());
  request.host = std::string(input.Next());
  request.to_url = "https://" + *request.host + std::string(input.Next());
  request.body = std::string(input.Rest());
  (void)xmlapi::ReadRequestCookies(*request.cookie);

  xmlapi::HttpReply reply;
  xmlapi::ProcessMessageWithDispatcher(request, &reply, ParseOnly);
  if (!reply.sent) return 0;
  if (reply.status_code < 100 || reply.status_code > 599) std::abort();
  for (const std::string& cookie : reply.set_cookies) {
    if (HasLineBreak(cookie)) std::abort();
  }
  if (HasLineBreak(reply.location) || HasLineBreak(reply.content_type)) std::abort();
  return 0;
}
