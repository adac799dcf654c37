#pragma once

#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The outcome of blanking the secrets of a request document.
enum class RedactionResult {
  kNothingToRedact,  // the document holds no secret; it is safe as it is
  kRedacted,         // every secret value was replaced with "REDACTED"
  kFailed,           // the document could not be read, so its secrets cannot be found
};

// `xml` with the text of every secret (the entries that bag_redaction.h calls secret, found in
// what the XML reader makes of the document) replaced with "REDACTED", into *redacted; the rest
// of the document stays as the client wrote it. *redacted is left empty when reading fails.
RedactionResult RedactSecrets(std::string_view xml, CORE::corestring* redacted);

// When XML tracing is on and trace logging is on, logs the request document `xml` under `label`
// with its secrets blanked: "%s %s\n" when it holds none, "%s\r\n%s\n" when some were blanked; a
// document whose secrets cannot be found is not logged ("%s failed to redact.").
void logRedactedXml(std::string_view label, std::string_view xml);

// When XML tracing is on and trace logging is on, logs `bag` flattened for display with its
// secrets blanked (FlattenBagRedacted), in the line shapes of logRedactedXml.
void logRedactedBag(std::string_view label, const CORE::PropertyBag& bag);

// The process-wide XML tracing switch (the `traceBrokerXML` setting), rewritten by the
// dispatcher at every call.
void SetTraceBrokerXml(bool on);
bool TraceBrokerXml();

}  // namespace xmlapi
