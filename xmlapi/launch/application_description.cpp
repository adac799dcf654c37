/*
 * Builds the bag that tells the agent how to start a published application: its executable, any
 * files the client asks it to open, its required arguments and its window state. FilePaths gathers
 * the client's file-path values. BuildApplicationDescription reads everything else from the
 * published application's stored values.
 */
#include "xmlapi/launch/application_description.h"

#include <strings.h>

#include "platform/environment.h"
#include "xmlapi/launch/app_allow_list.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The files the client asks the application to open: every value of each "file-path" param.
PropertyBag FilePaths(const PropertyBag& request) {
  PropertyBag files;
  PropertyBag params = request.getBag("params");
  PropertyBag param;
  for (size_t cursor = params.getNextBag("param", param, 0); cursor != 0;
       cursor = params.getNextBag("param", param, cursor)) {
    // Parameters with any other name are skipped. The name matches in any case, so "File-Path"
    // counts too.
    if (strcasecmp(param.get("name").c_str(), "file-path") != 0) continue;
    PropertyBag values = param.getBag("values");
    corestring value;
    for (size_t at = values.getNext("value", value, 0); at != 0;
         at = values.getNext("value", value, at)) {
      files.add("file-path", value);
    }
  }
  return files;
}

}  // namespace

PropertyBag BuildApplicationDescription(std::string_view app_key, const PropertyBag& request) {
  PropertyBag description;
  description.add("APPEXECUTABLE", ReadPublishedApplicationValue(app_key, "Path"));
  if (FileAppLaunchEnabled()) description.addBag("APPCUSTOMIZEDPARAMS", FilePaths(request));
  // Only the exact value "2" adds arguments. Any other value, or none, leaves APPARGUMENTS out
  // instead of sending it empty.
  if (ReadPublishedApplicationValue(app_key, "CommandLineSetting") == "2") {
    description.add("APPARGUMENTS",
                    platform::ExpandEnvironmentStrings(
                        ReadPublishedApplicationValue(app_key, "RequiredCommandLine")));
  }
  description.add("APPMAXIMIZED", request.get("maximized", "true"));
  return description;
}

}  // namespace xmlapi
