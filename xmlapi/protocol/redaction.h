#pragma once

#include <string>
#include <string_view>

#include "tellbus/property_bag.h"

namespace xmlapi {

// The outcome of blanking the secrets of a request text.
enum class RedactionResult {
  kNothingToRedact,  // no secret parameter occurs; the text is safe as it is
  kRedacted,         // every secret value was replaced with "REDACTED"
  kFailed,           // a secret key occurred without its value markers; the text must not be shown
};

// Blanks every occurrence of every secret parameter ("password", "oldPassword", "newPassword1",
// "newPassword2", "smartCardPIN", "pin") in `text`, in the XML parameter form
// (<name>password</name> ... <value>secret</value>) and in the two forms a flattened bag shows
// (name = "password" ... value = "secret", and password = "secret").
RedactionResult RedactSecrets(std::string& text);

// When XML tracing is on and trace logging is on, logs `text` under `label` with the secrets
// blanked; a text whose secrets cannot be blanked is not logged ("%s failed to redact.").
// Secrets never stay behind in memory this call frees: the copy it blanks is wiped.
void logRedactedXml(std::string_view label, std::string_view text);

// logRedactedXml of the bag flattened for display; the flattened text, which holds the secrets
// in clear, is wiped once logged.
void logRedactedBag(std::string_view label, const CORE::PropertyBag& bag);

// The process-wide XML tracing switch (the `traceBrokerXML` setting), rewritten by the
// dispatcher at every call.
void SetTraceBrokerXml(bool on);
bool TraceBrokerXml();

}  // namespace xmlapi
