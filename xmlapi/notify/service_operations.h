#pragma once

// The messages the agent sends to the plug-in's "XmlApi" worker: session notifications (a remote
// session was locked, its collaborators changed), account look-ups for collaboration, and a few
// announcements.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Handles one message by its name (compared without regard to case): "PublishAsyncNotification",
// "PublishSessionMessage", "Resume" and "LookupAccountInfo". Any other name sets error 120 (not
// implemented) on `reply` and answers false (not handled). Runs on the framework's worker
// threads, several at once.
bool HandleServiceOperation(const CORE::corestring& message, CORE::PropertyBag& request,
                            CORE::PropertyBag& reply);

}  // namespace xmlapi
