#pragma once

// The icons of a published application, as the agent extracts them from the application's
// files, listed to a client session together with the names under which it may fetch them.

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// An `icons` element for `app_key`: one `icon` (resource name, width, height) per icon the
// agent's "GetIconsForFile" reports for the application's `IconPath` when that is an ".exe"
// (any case), else for its `Path`. Each icon's hash is added to the client session's icons, so
// the client may fetch it. "" when the agent reports an error or does not answer.
CORE::corestring BuildIconList(int session_id, std::string_view app_key);

}  // namespace xmlapi
