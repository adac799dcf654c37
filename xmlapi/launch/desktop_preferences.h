#pragma once

// The desktop preferences shown with the desktop: what the user stored, overridden by policy
// and completed by the administrator's defaults and by defaults computed for this machine.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The merged desktop preferences of `user_sid`, in bag order. `shadow_offered` is true when the
// user is offered collaboration sessions to join, which turns the computed "alwaysConnect" off.
CORE::PropertyBag MergeDesktopPreferences(const CORE::corestring& user_sid, bool shadow_offered);

// The `user-preferences` element: one `preference` per entry with a non-empty name.
CORE::corestring UserPreferencesElement(const CORE::PropertyBag& preferences);

}  // namespace xmlapi
