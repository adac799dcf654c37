#pragma once

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// Appends "<result>error</result>", the error code (as given), the escaped error message and,
// when not empty, the escaped user message. The caller places it inside the request's element.
void appendErrorElement(CORE::corestring& response, std::string_view error_code,
                        std::string_view error_message, std::string_view user_message);

// "<tag>" + the NOT_AUTHENTICATED error element + "</tag>".
CORE::corestring notAuthenticatedElement(std::string_view tag);
// "<tag>" + the ALREADY_AUTHENTICATED error element + "</tag>".
CORE::corestring alreadyAuthenticatedElement(std::string_view tag);

}  // namespace xmlapi
