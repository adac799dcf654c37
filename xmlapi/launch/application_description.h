#pragma once

// What the agent is told about a published application it is to start: the "APPLICATION" bag of
// "StartProcess" and "StartSession".

#include <string_view>

#include "tellbus/property_bag.h"

namespace xmlapi {

// In this order: "APPEXECUTABLE" (the application's `Path` as stored); with
// fileAppLaunchEnabled, "APPCUSTOMIZEDPARAMS" holding one "file-path" per value of the request's
// "file-path" parameter (any case; possibly none); when the application's `CommandLineSetting`
// is exactly "2", "APPARGUMENTS" (its `RequiredCommandLine`, environment variables expanded);
// "APPMAXIMIZED" (the request's "maximized", default "true").
CORE::PropertyBag BuildApplicationDescription(std::string_view app_key,
                                              const CORE::PropertyBag& request);

}  // namespace xmlapi
