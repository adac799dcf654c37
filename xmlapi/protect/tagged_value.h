#pragma once

// The outer form of a key-tagged cipher text: "{" key name "-" scheme ... "}" followed by the
// cipher text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmlapi {

struct TaggedValue {
  std::string_view tag;          // from the opening brace up to, not including, the closing one
  std::string_view cipher_text;  // everything after the closing brace
};

// A value is tagged when it begins with "{", holds a "-", and holds a "}" after that "-"; the tag
// ends at the first such "}". Nullopt for any other value, which is plain text.
std::optional<TaggedValue> SplitTaggedValue(std::string_view value);

// The components of a tag, split at "{", "}", ":", "-" and "=". Separators next to each other
// give no empty components; a component in single or double quotation marks keeps separators
// (and may be empty). An unclosed quotation runs to the end of the tag.
std::vector<std::string> SplitTagComponents(std::string_view tag);

}  // namespace xmlapi
