#include "xmlapi/protocol/redaction.h"

#include <atomic>
#include <string>
#include <vector>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

std::atomic<bool> g_trace_broker_xml{false};

struct RedactionRule {
  std::string key;
  std::string start_marker;
  std::string end_marker;
};

// Every secret parameter in the three forms: the XML parameter, a flattened parameter bag, and
// a flattened bag holding the secret under its own name.
const std::vector<RedactionRule>& Rules() {
  static const std::vector<RedactionRule> rules = [] {
    std::vector<RedactionRule> list;
    for (const char* secret :
         {"password", "oldPassword", "newPassword1", "newPassword2", "smartCardPIN", "pin"}) {
      std::string name(secret);
      list.push_back({"<name>" + name + "</name>", "<value>", "</value>"});
      list.push_back({"name = \"" + name + "\"", "value = \"", "\""});
      list.push_back({name + " = \"", name + " = \"", "\""});
    }
    return list;
  }();
  return rules;
}

// Blanks the value after each occurrence of the rule's key. Returns false when a marker is
// missing; sets *found when the key occurs at all.
bool ApplyRule(const RedactionRule& rule, std::string& text, bool* found) {
  constexpr std::string_view kBlank = "REDACTED";
  size_t from = 0;
  while (true) {
    size_t key = text.find(rule.key, from);
    if (key == std::string::npos) return true;
    *found = true;
    size_t start = text.find(rule.start_marker, key);
    if (start == std::string::npos) return false;
    start += rule.start_marker.size();
    size_t end = text.find(rule.end_marker, start);
    if (end == std::string::npos) return false;
    text.replace(start, end - start, kBlank);
    from = start + kBlank.size();
  }
}

}  // namespace

RedactionResult RedactSecrets(std::string& text) {
  bool found = false;
  for (const RedactionRule& rule : Rules()) {
    if (!ApplyRule(rule, text, &found)) return RedactionResult::kFailed;
  }
  return found ? RedactionResult::kRedacted : RedactionResult::kNothingToRedact;
}

void logRedactedXml(std::string_view label, std::string_view text) {
  if (!TraceBrokerXml() || !isLoggingAtLevel(kLogTrace)) return;
  std::string label_text(label);
  // Room for every "REDACTED" that may replace a shorter secret, so that blanking never moves
  // the text and leaves a copy with the secrets in a freed buffer.
  CORE::corestring copy;
  copy.reserve(text.size() * 3 + 64);
  copy.assign(text);
  switch (RedactSecrets(copy)) {
    case RedactionResult::kNothingToRedact:
      __SysMessage(kLogTrace, kModule, "%s %s\n", label_text.c_str(), copy.c_str());
      break;
    case RedactionResult::kRedacted:
      __SysMessage(kLogTrace, kModule, "%s\r\n%s\n", label_text.c_str(), copy.c_str());
      break;
    case RedactionResult::kFailed:
      __SysMessage(kLogTrace, kModule, "%s failed to redact.", label_text.c_str());
      break;
  }
  copy.clearAndWipe();
}

void logRedactedBag(std::string_view label, const CORE::PropertyBag& bag) {
  if (!TraceBrokerXml() || !isLoggingAtLevel(kLogTrace)) return;
  CORE::corestring flattened = bag.flattenForDisplay("\r\n");
  logRedactedXml(label, flattened);
  flattened.clearAndWipe();
}

void SetTraceBrokerXml(bool on) { g_trace_broker_xml.store(on, std::memory_order_relaxed); }

bool TraceBrokerXml() { return g_trace_broker_xml.load(std::memory_order_relaxed); }

}  // namespace xmlapi
