/*
 * Splits a key-tagged value into its tag and cipher text, and splits a tag into the components
 * that Key::parseTag reads.
 */
#include "xmlapi/protect/tagged_value.h"

namespace xmlapi {
namespace {

bool IsSeparator(char c) { return c == '{' || c == '}' || c == ':' || c == '-' || c == '='; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::optional<TaggedValue> SplitTaggedValue(std::string_view value) {
  if (value.empty() || value.front() != '{') return std::nullopt;
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The closing brace is searched from the dash on: "{pw-SMSS:3}abc" gives the tag "{pw-SMSS:3"
  // and the cipher text "abc".
  const size_t close = value.find('}', dash);
  if (close == std::string_view::npos) return std::nullopt;
  return TaggedValue{value.substr(0, close), value.substr(close + 1)};
}

std::vector<std::string> SplitTagComponents(std::string_view tag) {
  std::vector<std::string> components;
  std::string current;
  bool in_component = false;  // also true for a quoted component that is empty
  for (size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    if (IsSeparator(c)) {
      // A separator ends a component only when one is open, so "{pw-SMSS:3" gives "pw", "SMSS" and
      // "3", and doubled separators add nothing.
      if (in_component) components.push_back(std::move(current));
      current.clear();
      in_component = false;
    } else if (IsQuote(c) && !in_component) {
      const size_t close = tag.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? tag.size() : close;
      current.assign(tag.substr(i + 1, end - i - 1));
      in_component = true;
      // Jumps to the closing mark, and the loop's increment then steps past it.
      i = end;
    } else {
      current.push_back(c);
      in_component = true;
    }
  }
  if (in_component) components.push_back(std::move(current));
  return components;
}

}  // namespace xmlapi
