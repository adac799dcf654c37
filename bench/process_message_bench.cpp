// Runs N "set-locale" POSTs of a signed-in client through the request handler, in process, so
// that a instruction counter (callgrind) can measure one request as the difference between two
// runs. With the argument "dispatcher" the same document goes to the dispatcher alone: the
// floor the request handler stands on.
//
//   process_message_bench N [dispatcher]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/log.h"
#include "xmlapi/http/request_handler.h"
#include "xmlapi/sessions/session_table.h"

namespace {

constexpr const char* kDocument =
    "<?xml version=\"1.0\"?><broker version=\"15.0\">"
    "<set-locale><locale>en_US</locale></set-locale></broker>";

xmlapi::HttpRequest SetLocalePost(const CORE::corestring& session_cookie) {
  xmlapi::HttpRequest request;
  request.verb = "POST";
  request.content_type = "text/xml";
  request.cookie = "JSESSIONID=" + session_cookie +
                   "; com.velmora.vdi.broker.location.id=0123456789ABCDEF0123456789ABCDEF";
  request.host = "desktop.example.test";
  request.to_url = "https://desktop.example.test/broker/xml";
  request.body = kDocument;
  return request;
}

bool RunHandler(long count, const xmlapi::HttpRequest& request) {
  xmlapi::HttpReply reply;
  for (long i = 0; i < count; ++i) xmlapi::ProcessMessage(request, &reply);
  return count == 0 || (reply.sent && reply.body.find("<result>ok</result>") != std::string::npos);
}

bool RunDispatcher(long count, const CORE::corestring& session_cookie) {
  xmlapi::ClientRequest request;
  request.text = kDocument;
  request.session_cookie = session_cookie;
  request.location_id = "0123456789ABCDEF0123456789ABCDEF";
  request.host = "desktop.example.test";
  xmlapi::ClientReply reply;
  for (long i = 0; i < count; ++i) xmlapi::ProcessClientRequest(request, &reply);
  return count == 0 || reply.text.find("<result>ok</result>") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N [dispatcher]\n", argv[0]);
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  bool dispatcher_only = argc > 2 && std::strcmp(argv[2], "dispatcher") == 0;
  CORE::SetLogLevel(kLogWarn);
  platform::SetRegistry(platform::NewMemoryRegistry());
  CORE::corestring cookie;
  int session_id = xmlapi::SessionAllocate(&cookie);
  xmlapi::SessionSetAuthenticated(session_id, "windows-password");
  bool answered =
      dispatcher_only ? RunDispatcher(count, cookie) : RunHandler(count, SetLocalePost(cookie));
  if (!answered) {
    std::fprintf(stderr, "the request was not answered\n");
    return 1;
  }
  return 0;
}
