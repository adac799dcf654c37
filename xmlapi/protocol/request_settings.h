#pragma once

// The switches of the plug-in's key that an administrator may change while the service runs:
// read at the start of every posted document and seen by every request in it.

namespace xmlapi {

// Reads `traceBrokerXML` and `skipDisconnectSession`.
void ReadRequestSettings();

// The `skipDisconnectSession` setting as read by the latest document.
bool SkipDisconnectSession();

}  // namespace xmlapi
