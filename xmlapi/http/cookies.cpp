/*
 * Parses the Cookie header by a plain substring search for each cookie name, taking the value up
 * to the first separator, and builds the Set-Cookie lines of a reply. The location id is looked
 * for under its current name first, then under the earlier name. When neither yields a value, a
 * fresh GUID with its dashes removed is made and returned in new_location_id so the reply can set
 * it.
 */
#include "xmlapi/http/cookies.h"

#include <algorithm>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

constexpr std::string_view kSessionCookieName = "JSESSIONID=";
constexpr std::string_view kLocationCookieName = "com.velmora.vdi.broker.location.id=";
// Clients of earlier releases still send the location id under its earlier name.
constexpr std::string_view kLegacyLocationCookieName = "com.dakmere.vdi.broker.location.id=";
constexpr std::string_view kTrailingBlanks = " \t\r\n";
constexpr std::string_view kValueEnd = ";,: ";
constexpr std::string_view kLocationCookieAttributes =
    "; Path=/; HttpOnly; expires=Tue, 01-Jan-2036 00:00:01 GMT";
constexpr std::string_view kSessionCookieAttributes = "; Path=/; HttpOnly;";

std::string_view TrimRight(std::string_view text) {
  size_t end = text.find_last_not_of(kTrailingBlanks);
  // Empty or whitespace-only text gives an empty view, because find_last_not_of then answers npos.
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view CutAtValueEnd(std::string_view text) {
  // Without a separator find_first_of answers npos and min keeps the whole text: "abc; x" gives
  // "abc", and "abc" stays "abc".
  return text.substr(0, std::min(text.find_first_of(kValueEnd), text.size()));
}

// The rest of the header after `name`, trimmed on the right; false when `name` is absent.
bool FindCookieRest(std::string_view header, std::string_view name, std::string_view* rest) {
  size_t at = header.find(name);
  if (at == std::string_view::npos) return false;
  *rest = TrimRight(header.substr(at + name.size()));
  return true;
}

CORE::corestring NewLocationId() {
  CORE::corestring id = CORE::corestring::newGuid();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

void ReadLocationId(std::string_view header, RequestCookies* cookies) {
  std::string_view rest;
  bool found = FindCookieRest(header, kLocationCookieName, &rest) ||
               FindCookieRest(header, kLegacyLocationCookieName, &rest);
  // A name that is present with nothing after it counts as absent, and the client gets a new id.
  if (found && !rest.empty()) {
    cookies->location_id = CutAtValueEnd(rest);
    __SysMessage(kLogTrace, kModule, "location.id: \"%s\"", cookies->location_id.c_str());
    return;
  }
  cookies->new_location_id = NewLocationId();
  __SysMessage(kLogTrace, kModule, "location.id generated: %s", cookies->new_location_id.c_str());
}

}  // namespace

RequestCookies ReadRequestCookies(std::string_view cookie_header) {
  RequestCookies cookies;
  std::string_view rest;
  if (FindCookieRest(cookie_header, kSessionCookieName, &rest)) {
    cookies.session_cookie = CutAtValueEnd(rest);
  }
  ReadLocationId(cookie_header, &cookies);
  return cookies;
}

std::vector<std::string> BuildSetCookies(std::string_view new_location_id,
                                         std::string_view new_session_cookie) {
  std::vector<std::string> lines;
  // Each line is name, value and fixed attributes; the location cookie carries a far expiry date
  // so it outlives the browser session, while the session cookie carries none.
  if (!new_location_id.empty()) {
    lines.push_back(
        std::string(kLocationCookieName).append(new_location_id).append(kLocationCookieAttributes));
  }
  if (!new_session_cookie.empty()) {
    lines.push_back(std::string(kSessionCookieName)
                        .append(new_session_cookie)
                        .append(kSessionCookieAttributes));
  }
  return lines;
}

}  // namespace xmlapi
