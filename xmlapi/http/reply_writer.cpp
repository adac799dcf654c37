#include "xmlapi/http/reply_writer.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

void SetStatus(HttpReply* reply, int status_code, std::string_view status_text) {
  __SysMessage(kLogTrace, kModule, "SetStatus()");
  reply->status_text = status_text;
  reply->status_code = status_code;
}

bool AddMappedHeader(std::string* header, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  *header = value;
  return true;
}

void SendFailureMessage(HttpReply* reply, int status_code, std::string_view status_text) {
  __SysMessage(kLogTrace, kModule, "SendFailureMessage()");
  SetStatus(reply, status_code, status_text);
  reply->body.clear();
  reply->sent = true;
}

void SendRedirectResponse(HttpReply* reply, std::string_view location_url) {
  std::string url(location_url);
  std::string body =
      "<HTML><HEAD><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"
      "<TITLE>307 Temporary Redirect</TITLE></HEAD><BODY><H1>307 Temporary Redirect</H1>"
      "The document has moved<A HREF=\"" +
      url + "\">here</A>.</BODY></HTML>";
  __SysMessage(kLogTrace, kModule, "Sending redirect response");
  __SysMessage(kLogTrace, kModule, "Location: %s", url.c_str());
  if (!AddMappedHeader(&reply->location, url)) {
    __SysMessage(kLogWarn, kModule, "Failed to add mapped header");
    return;
  }
  SetStatus(reply, 307, "Temporary Redirect");
  reply->body = std::move(body);
  reply->sent = true;
}

}  // namespace xmlapi
