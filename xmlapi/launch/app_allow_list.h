#pragma once

// The applications this machine publishes, as the Remote Desktop Services keep them in the
// registry: one key per application (the app key) below the allow list, with its display name,
// executable path, icon file and command line.

#include <string>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// The app keys of the published applications, in registry order; none when the allow list is
// missing.
std::vector<std::string> ListPublishedApplicationKeys();

// The value `name` of the published application `app_key` (plain read), or `fallback` when it
// is absent. An app key that cannot name a registry key (it holds a backslash) reads as absent.
CORE::corestring ReadPublishedApplicationValue(std::string_view app_key, std::string_view name,
                                               std::string_view fallback = "");

// `fileAppLaunchEnabled` (policy read, absent means false): whether clients may open files with
// published applications.
bool FileAppLaunchEnabled();

}  // namespace xmlapi
