#include "xmlapi/http/reply_writer.h"

#include <algorithm>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// A header line may hold a tab but no other control character: CR and LF would end the line and
// start another header, and the rest have no place in a field value.
bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// `text` fit to stand in an HTML attribute value or element text.
std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void SetStatus(HttpReply* reply, int status_code, std::string_view status_text) {
  __SysMessage(kLogTrace, kModule, "SetStatus()");
  reply->status_text = status_text;
  reply->status_code = status_code;
}

bool AddMappedHeader(std::string* header, std::string_view value) {
  if (std::ranges::any_of(value, IsControlCharacter)) return false;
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
      HtmlEscape(url) + "\">here</A>.</BODY></HTML>";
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
