/*
 * Blanks the secrets of request documents for logging and holds the XML tracing switch.
 * RedactSecrets parses the text into a bag that also records where each entry's text lies, and
 * asks which entries are secret. It then rewrites only those stretches of the original text, so
 * the logged document keeps its own layout. Both logging calls do nothing unless the switch and
 * trace-level logging are both on.
 */
#include "xmlapi/protocol/redaction.h"

#include <atomic>
#include <string>
#include <vector>

#include "tellbus/log.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using XmlTextSpan = CORE::PropertyBag::XmlTextSpan;

constexpr std::string_view kBlank = "REDACTED";

// Relaxed order is enough here, because the flag carries no other data that a reader must see
// together with it.
std::atomic<bool> g_trace_broker_xml{false};

// `xml` with the text under each span replaced by "REDACTED". The spans come in document order
// and do not overlap (a secret's nested entries are not listed apart from it); an empty span
// has no text to blank.
CORE::corestring BlankSpans(std::string_view xml, const std::vector<XmlTextSpan>& spans) {
  CORE::corestring out;
  out.reserve(xml.size() + spans.size() * kBlank.size());
  size_t copied = 0;
  for (const XmlTextSpan& span : spans) {
    // A span that starts before the copied position overlaps one already blanked and is skipped,
    // so no text is written twice.
    if (span.begin == span.end || span.begin < copied) continue;
    // For example, in <a><password>x</password></a> a span from 13 to 14 over "x" gives
    // <a><password>REDACTED</password></a>.
    out.append(xml.substr(copied, span.begin - copied));
    out.append(kBlank);
    copied = span.end;
  }
  out.append(xml.substr(copied));
  return out;
}

void LogRedacted(std::string_view label, RedactionResult result, const CORE::corestring& text) {
  std::string label_text(label);
  switch (result) {
    case RedactionResult::kNothingToRedact:
      __SysMessage(kLogTrace, kModule, "%s %s\n", label_text.c_str(), text.c_str());
      break;
    case RedactionResult::kRedacted:
      __SysMessage(kLogTrace, kModule, "%s\r\n%s\n", label_text.c_str(), text.c_str());
      break;
    case RedactionResult::kFailed:
      __SysMessage(kLogTrace, kModule, "%s failed to redact.", label_text.c_str());
      break;
  }
}

bool Tracing() { return TraceBrokerXml() && isLoggingAtLevel(kLogTrace); }

}  // namespace

RedactionResult RedactSecrets(std::string_view xml, CORE::corestring* redacted) {
  redacted->clear();
  CORE::PropertyBag parsed;
  // The guard is made before parsing, so it also covers the early return on a failed parse.
  WipeSecretEntriesOnExit wipe(parsed);  // read only to find the secrets
  std::vector<XmlTextSpan> spans;
  if (!parsed.addFromXmlWithSpans(xml, &spans)) return RedactionResult::kFailed;
  std::vector<XmlTextSpan> secret_spans;
  for (size_t position : SecretEntryPositions(parsed)) secret_spans.push_back(spans[position]);
  *redacted = BlankSpans(xml, secret_spans);
  return secret_spans.empty() ? RedactionResult::kNothingToRedact : RedactionResult::kRedacted;
}

void logRedactedXml(std::string_view label, std::string_view xml) {
  if (!Tracing()) return;
  CORE::corestring redacted;
  LogRedacted(label, RedactSecrets(xml, &redacted), redacted);
}

void logRedactedBag(std::string_view label, const CORE::PropertyBag& bag) {
  if (!Tracing()) return;
  // The secret check only picks the line shape; the text always comes from FlattenBagRedacted.
  bool secret = !SecretEntryPositions(bag).empty();
  LogRedacted(label, secret ? RedactionResult::kRedacted : RedactionResult::kNothingToRedact,
              FlattenBagRedacted(bag, "\r\n"));
}

void SetTraceBrokerXml(bool on) { g_trace_broker_xml.store(on, std::memory_order_relaxed); }

bool TraceBrokerXml() { return g_trace_broker_xml.load(std::memory_order_relaxed); }

}  // namespace xmlapi
