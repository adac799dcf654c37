/*
 * Turns one HTTP request into its reply. ProcessMessageWithDispatcher clears the reply, reads the
 * client certificate's principal and copies the transport facts, and answers any verb but GET or
 * POST with 405. ProcessAcceptedRequest then adds cookies and host, and hands a POST to
 * HandlePost, which sends the body to the dispatcher, or a GET to HandleGet, which looks up an
 * icon. Both fill a ReplyContent, which SendReply turns into headers and then either a 307
 * redirect or a 200 with the body. Any path that leaves reply->sent false ends with the reply
 * cleared, so the transport gets nothing to send.
 */
#include "xmlapi/http/request_handler.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/http/client_certificate.h"
#include "xmlapi/http/cookies.h"
#include "xmlapi/http/icon_dates.h"
#include "xmlapi/http/icon_resources.h"
#include "xmlapi/http/reply_writer.h"
#include "xmlapi/http/request_body.h"

namespace xmlapi {
namespace {

constexpr const char* kXmlContentType = "text/xml;charset=UTF-8";
constexpr const char* kIconContentType = "image/png";

// Everything the reply is built from, gathered while the request is read.
struct ReplyContent {
  std::string content_type;
  std::string body;
  CORE::corestring new_session_cookie;
  CORE::corestring redirect_path;
  // Set from the dispatcher's answer; when true, AddReplyHeaders writes "Connection: Close" before
  // any other header.
  bool close_connection = false;
  std::string last_modified;
  std::string expires;
};

// How the handling of one verb ended.
enum class Outcome {
  kReply,     // go on to write the reply from the gathered content
  kAnswered,  // a failure reply was sent already
  kNoReply,   // the request cannot be read: nothing is sent
};

// The length is passed with "%.*s" because a string_view's data need not end in a NUL.
void LogSized(const char* format, std::string_view text) {
  __SysMessage(kLogTrace, kModule, format, static_cast<int>(text.size()), text.data());
}

// The client certificate's principal name; false when the certificate cannot be read.
bool ReadTransportSecurity(const HttpRequest& request, CORE::corestring* certificate_upn) {
  // With no certificate there is no principal to read, and the request goes on. Only a certificate
  // that is present but cannot be read stops it.
  if (!request.client_certificate.empty()) {
    __SysMessage(kLogTrace, kModule, "WS_MESSAGE_PROPERTY_ENCODED_CERT success");
    if (!ReadClientCertificateUpn(request.client_certificate, certificate_upn)) return false;
  }
  if (request.token) {
    __SysMessage(kLogTrace, kModule,
                 "WS_MESSAGE_PROPERTY_TRANSPORT_SECURITY_WINDOWS_TOKEN mapped successfully");
  }
  return true;
}

enum class Verb { kGet, kPost, kOther };

Verb ReadVerb(std::string_view verb) {
  if (internal::EqualsNoCase(verb, "GET")) return Verb::kGet;
  if (internal::EqualsNoCase(verb, "POST")) return Verb::kPost;
  return Verb::kOther;
}

// Where the resource prefix starts in `url`, without regard to case, or npos.
size_t FindResourcePrefix(std::string_view url) {
  // The bound keeps each substring at the full length of the prefix; a url shorter than the prefix
  // gives npos at once.
  for (size_t at = 0; at + kResourcePathPrefix.size() <= url.size(); ++at) {
    if (internal::EqualsNoCase(url.substr(at, kResourcePathPrefix.size()), kResourcePathPrefix)) {
      return at;
    }
  }
  return std::string_view::npos;
}

Outcome HandlePost(const HttpRequest& request, const ClientRequest& facts,
                   ClientRequestProcessor dispatch, ReplyContent* content) {
  __SysMessage(kLogTrace, kModule, "Verb is a POST");
  // Without a Content-Type the POST is dropped unanswered.
  if (!request.content_type) {
    __SysMessage(kLogTrace, kModule, "Failed to get POST type");
    return Outcome::kNoReply;
  }
  LogSized("Content-Type: %.*s", *request.content_type);
  // A copy, so that the body text goes only into the request handed to the dispatcher.
  ClientRequest dispatched = facts;
  // A body over kBodyHeapBytes leaves the request unanswered; the dispatcher is never called for
  // it.
  if (!ReadRequestBody(request.body, &dispatched.text)) return Outcome::kNoReply;
  ClientReply answer;
  dispatch(dispatched, &answer);
  content->body = std::move(answer.text);
  content->new_session_cookie = std::move(answer.new_session_cookie);
  content->redirect_path = std::move(answer.redirect_path);
  content->close_connection = answer.close_connection;
  return Outcome::kReply;
}

Outcome HandleGet(const HttpRequest& request, const ClientRequest& facts, HttpReply* reply,
                  ReplyContent* content) {
  LogSized("toHeader: %.*s", request.to_url);
  std::string_view url = request.to_url;
  // The prefix may occur anywhere in the URL, and the name runs from its first occurrence to the
  // end of the URL.
  size_t prefix = FindResourcePrefix(url);
  if (prefix == std::string_view::npos) {
    SendFailureMessage(reply, kHttpNotFound, "Not Found");
    return Outcome::kAnswered;
  }
  std::string_view name = url.substr(prefix);
  // Trailing whitespace is cut, so "X.png\r\n" becomes "X.png". When no character is kept, npos +
  // 1 wraps to 0 and the name becomes empty.
  name = name.substr(0, name.find_last_not_of(" \t\r\n") + 1);
  __SysMessage(kLogTrace, kModule, "Resource: \"%s\"", std::string(name).c_str());
  CORE::corestring icon_data;
  int status = ProcessResourceRequest(name, facts.session_cookie, facts.host, &icon_data);
  // Every status other than 200 and 403 is answered as 404.
  if (status != kHttpOk) {
    if (status == kHttpForbidden) {
      SendFailureMessage(reply, kHttpForbidden, "Forbidden");
    } else {
      SendFailureMessage(reply, kHttpNotFound, "Not Found");
    }
    return Outcome::kAnswered;
  }
  // The icon is kept base64-encoded; the reply carries the decoded PNG bytes.
  std::vector<uint8_t> png = icon_data.base64Decode();
  content->body.assign(png.begin(), png.end());
  content->last_modified = kIconLastModified;
  // Expires is computed from the time of each request. Last-Modified is the same fixed value for
  // every icon.
  content->expires = IconExpires(platform::Now());
  return Outcome::kReply;
}

// Writes the reply headers in their order; false when one cannot be written.
bool AddReplyHeaders(const ReplyContent& content, const RequestCookies& cookies, HttpReply* reply) {
  // Header order: Connection, Content-Type, one Set-Cookie line per cookie, Last-Modified, then
  // Expires. The first value that holds a control character stops the rest.
  if (content.close_connection) {
    __SysMessage(kLogTrace, kModule, "Connection: close");
    if (!AddMappedHeader(&reply->connection, "Close")) {
      __SysMessage(kLogWarn, kModule, "Failed to add mapped header");
      return false;
    }
  }
  if (!AddMappedHeader(&reply->content_type, content.content_type)) return false;
  // Each cookie travels in its own Set-Cookie line: HTTP/1.1 has no way to fold two into one.
  for (const std::string& line :
       BuildSetCookies(cookies.new_location_id, content.new_session_cookie)) {
    std::string header;
    // One bad cookie line aborts the whole reply. Lines already added stay, but reply->sent stays
    // false, so the caller clears them.
    if (!AddMappedHeader(&header, line)) return false;
    reply->set_cookies.push_back(std::move(header));
  }
  if (!content.last_modified.empty()) {
    __SysMessage(kLogTrace, kModule, "Last-Modified: %s", content.last_modified.c_str());
    if (!AddMappedHeader(&reply->last_modified, content.last_modified)) return false;
  }
  if (!content.expires.empty()) {
    __SysMessage(kLogTrace, kModule, "Expires: %s", content.expires.c_str());
    if (!AddMappedHeader(&reply->expires, content.expires)) return false;
  }
  return true;
}

void SendReply(ReplyContent* content, const RequestCookies& cookies, const std::string& host,
               HttpReply* reply) {
  // A header that cannot be written leaves the reply unsent.
  if (!AddReplyHeaders(*content, cookies, reply)) return;
  if (!content->redirect_path.empty()) {
    // The redirect URL is built from the client's Host header. The headers added above stay on the
    // 307, and SendRedirectResponse still refuses a URL with control characters.
    SendRedirectResponse(reply, "https://" + host + content->redirect_path);
    return;
  }
  SetStatus(reply, kHttpOk, "OK");
  reply->body = std::move(content->body);
  reply->sent = true;
  __SysMessage(kLogTrace, kModule, "WsSendMessage OK");
}

// Steps after the verb was accepted: cookies, host and URL, then the verb's own handling.
void ProcessAcceptedRequest(const HttpRequest& request, Verb verb, ClientRequest facts,
                            ClientRequestProcessor dispatch, HttpReply* reply) {
  // A request with no Cookie header is parsed as an empty one.
  RequestCookies cookies = ReadRequestCookies(request.cookie.value_or(""));
  facts.session_cookie = cookies.session_cookie;
  facts.location_id = cookies.location_id;
  facts.host = request.host.value_or("");
  __SysMessage(kLogTrace, kModule, "Host: %s", facts.host.c_str());
  // Without a target URL nothing is sent.
  if (request.to_url.empty()) {
    __SysMessage(kLogError, kModule, "Failed to get WS_TO_HEADER");
    return;
  }
  LogSized("toHeader: %.*s", request.to_url);
  ReplyContent content;
  // The content type follows the verb: XML for a POST, PNG for a GET.
  content.content_type = verb == Verb::kPost ? kXmlContentType : kIconContentType;
  Outcome outcome = verb == Verb::kPost ? HandlePost(request, facts, dispatch, &content)
                                        : HandleGet(request, facts, reply, &content);
  // kAnswered has already written a failure reply, and kNoReply leaves the reply unsent; only
  // kReply reaches SendReply.
  if (outcome == Outcome::kReply) SendReply(&content, cookies, facts.host, reply);
}

}  // namespace

void ProcessMessage(const HttpRequest& request, HttpReply* reply) {
  // The dispatcher used in service is ProcessClientRequest.
  ProcessMessageWithDispatcher(request, reply, ProcessClientRequest);
}

void ProcessMessageWithDispatcher(const HttpRequest& request, HttpReply* reply,
                                  ClientRequestProcessor dispatch) {
  *reply = HttpReply();
  __SysMessage(kLogTrace, kModule, "ProcessMessage()");
  ClientRequest facts;
  // A client certificate that cannot be read ends the request with no reply.
  if (!ReadTransportSecurity(request, &facts.certificate_upn)) return;
  facts.client_certificate = !request.client_certificate.empty();
  facts.token = request.token;
  facts.client_address = request.peer_address;
  // An empty verb is dropped without a reply, not answered with 405.
  if (request.verb.empty()) return;
  LogSized("Verb: %.*s", request.verb);
  __SysMessage(kLogTrace, kModule, "Connection ID: %llu",
               static_cast<unsigned long long>(request.connection_id));
  Verb verb = ReadVerb(request.verb);
  if (verb == Verb::kOther) {
    // The 405 carries no body, and no cookies or other headers.
    SendFailureMessage(reply, 405, "Method Not Allowed");
    return;
  }
  ProcessAcceptedRequest(request, verb, std::move(facts), dispatch, reply);
  // A reply that was not sent leaves nothing behind for the transport to misread.
  if (!reply->sent) *reply = HttpReply();
}

}  // namespace xmlapi
