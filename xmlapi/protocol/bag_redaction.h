#pragma once

// Message bags for the log without their secrets. A "StartSession" bag (and every other bag
// that carries single-sign-on credentials) holds the user's clear password, smart-card PIN or
// cloud assertion; such a bag is only ever logged through this helper.

#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// True for the names of entries whose values are secrets: "PASSWORD", "SMARTCARDPIN" and
// "RDPASSERTION", without regard to case.
bool IsSecretBagEntry(std::string_view name);

// `bag` flattened for display (as PropertyBag::flattenForDisplay) with the value of every
// secret entry, at any nesting, shown as "REDACTED". The secrets are never copied.
CORE::corestring FlattenBagRedacted(const CORE::PropertyBag& bag,
                                    std::string_view separator = "\r\n");

}  // namespace xmlapi
