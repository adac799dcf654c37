#pragma once

#include "tellbus/corestring.h"

namespace xmlapi {

// The text of the disclaimer screen, or "" when disclaimerEnabled is off. The first text longer
// than one character wins: disclaimerText, then the Group Policy logon notice, then the local
// logon notice; with none of them, "[Default disclaimer text]". Read at every call.
CORE::corestring getDisclaimerText();

}  // namespace xmlapi
