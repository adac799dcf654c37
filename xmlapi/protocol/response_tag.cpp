/*
 * Derives a response element's name by dropping a leading "do-" or "get-", compared without regard
 * to case. The rest keeps the client's own case, so "DO-Logout" gives "Logout".
 */
#include "xmlapi/protocol/response_tag.h"

#include <strings.h>

namespace xmlapi {
namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::string ResponseTag(std::string_view request_name) {
  for (std::string_view prefix : {"do-", "get-"}) {
    if (StartsWithIgnoreCase(request_name, prefix)) {
      return std::string(request_name.substr(prefix.size()));
    }
  }
  return std::string(request_name);
}

}  // namespace xmlapi
