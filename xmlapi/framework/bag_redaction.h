#pragma once

// Bags for the log without their secrets. A parsed request holds the passwords and PINs that the
// client typed, and a "StartSession" bag (and every other bag that carries single-sign-on
// credentials) the user's clear password, smart-card PIN or cloud assertion; such a bag is only
// ever logged through this helper.
//
// Which entries are secret is decided on the bag itself, the way the handlers read it (names
// without regard to case, after the XML reader has decoded them), never on its text.

#include <string_view>
#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// True for the names of entries whose values are secrets, without regard to case and to blanks
// around them: the sign-in parameters "password", "oldPassword", "newPassword1", "newPassword2",
// "smartCardPIN" and "pin", and the agent's "RDPASSERTION".
bool IsSecretBagEntry(std::string_view name);

// True when the entry at `position` of `bag` is secret as a whole: its name is a secret's
// (IsSecretBagEntry), or `bag` is a request parameter whose "name" names a secret (as
// <param><name>password</name><values>...</values></param> reads) and the entry is not that
// "name". Everything nested in a secret entry is secret too.
bool IsSecretEntry(const CORE::PropertyBag& bag, size_t position);

// The positions of the secret entries of `bag` in a depth-first walk of all its entries (each
// entry, then the entries nested in it: the order of PropertyBag::addFromXmlWithSpans). Entries
// nested in a secret entry are not listed again.
std::vector<size_t> SecretEntryPositions(const CORE::PropertyBag& bag);

// `bag` flattened for display (with the separator and line form of the framework's
// flattening) with every value inside a secret entry, at any nesting, shown as "REDACTED". The
// secrets are never copied. Every log line that shows a bag goes through this.
CORE::corestring FlattenBagRedacted(const CORE::PropertyBag& bag,
                                    std::string_view separator = "\r\n", bool single_line = false);

// Overwrites every value inside the secret entries of `bag` with zeros and removes those entries,
// at any depth; nested bags shared with other bags are changed in place, so a parsed request
// wiped here leaves no typed password behind in the bags its handlers were given.
void WipeSecretEntries(CORE::PropertyBag& bag);

// WipeSecretEntries of the bag when the scope ends, whichever way it ends.
class WipeSecretEntriesOnExit {
 public:
  explicit WipeSecretEntriesOnExit(CORE::PropertyBag& bag) : bag_(bag) {}
  ~WipeSecretEntriesOnExit() { WipeSecretEntries(bag_); }
  WipeSecretEntriesOnExit(const WipeSecretEntriesOnExit&) = delete;
  WipeSecretEntriesOnExit& operator=(const WipeSecretEntriesOnExit&) = delete;

 private:
  CORE::PropertyBag& bag_;
};

}  // namespace xmlapi
