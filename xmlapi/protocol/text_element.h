#pragma once

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// Appends "<tag>", `text` XML-escaped, "</tag>": how every text from the registry, the agent or
// the client goes into an answer.
inline void AppendTextElement(CORE::corestring& out, std::string_view tag, std::string_view text) {
  out.append("<").append(tag).append(">");
  out.append(CORE::corestring(text).xmlPrepare());
  out.append("</").append(tag).append(">");
}

}  // namespace xmlapi
