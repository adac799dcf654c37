#pragma once

// The running core of the plug-in: its settings, its local group and its three threads
// (certificate poll, session poll, web server).

namespace xmlapi {

inline constexpr const char* kProtocolHandlerName = "Agent XML API Protocol Handler";

// Creates the shutdown events, makes sure the direct-connection group exists, reads the
// settings (SetSettings), checks the server certificate, loads the time-zone mapping and starts
// the threads. False only when an event cannot be created; every other failure is logged and
// start goes on without that piece. Called once per install, before any reader of the settings.
bool StartProtocolHandler();

// Signals both events, waits for every thread of the handler to end and closes the events.
// Safe after a failed or partial start, and when not started at all.
void StopProtocolHandler();

}  // namespace xmlapi
