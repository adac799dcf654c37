#pragma once

// The names under which application icons are served over HTTPS. The application list names
// every icon it hands a client; the icon request looks the name up again. Each icon hash keeps
// its name for the life of the process, so a client may cache it.

#include <cstddef>
#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// Every resource name starts with this prefix.
inline constexpr std::string_view kResourcePathPrefix = "/broker/resources";

// The name under which the icon with `icon_hash` is served: "/broker/resources/icon/" + hash +
// ".png". A hash that differs only in case from one named before gets that earlier name.
// Thread-safe.
CORE::corestring GetIconResourceName(std::string_view icon_hash);

// The icon hash named `resource_name` (compared exactly), or "" when the name was never given
// out. Adds nothing. Thread-safe.
CORE::corestring FindIconHashOfResource(std::string_view resource_name);

// How many resource names have been given out.
size_t IconResourceCount();

}  // namespace xmlapi
