/*
 * Reads the version attribute of the broker element from the raw request text by plain string
 * search, not by XML parsing. It falls back to 14.0 when the keyword or a closing quote is
 * missing.
 */
#include "xmlapi/protocol/broker_version.h"

#include <cstdlib>
#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

double ParseBrokerVersion(std::string_view request_text) {
  constexpr double kDefaultVersion = 14.0;
  size_t broker = request_text.find("broker");
  if (broker == std::string_view::npos) {
    __SysMessage(kLogWarn, kModule, "Failed to find required %s keyword in client request",
                 "broker");
    return kDefaultVersion;
  }
  constexpr std::string_view kVersionKey = "version=\"";
  // The search starts just past the 6 letters of "broker"; for `<broker version="15.0">` the text
  // between the quotes, "15.0", is read as 15.0.
  size_t key = request_text.find(kVersionKey, broker + 6);
  size_t start = key == std::string_view::npos ? key : key + kVersionKey.size();
  size_t end = start == std::string_view::npos ? start : request_text.find('"', start);
  if (end == std::string_view::npos) {
    __SysMessage(kLogWarn, kModule, "Failed to parse broker version in client request");
    return kDefaultVersion;
  }
  // Read like the C runtime's atof: the longest numeric prefix, 0 when there is none.
  double version = std::atof(std::string(request_text.substr(start, end - start)).c_str());
  __SysMessage(kLogTrace, kModule, "broker version=%f", version);
  return version;
}

}  // namespace xmlapi
