#pragma once

// The "StartSession" request with which the agent is asked to start or reconnect a remote
// session for the signed-in user of a client session.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

struct StartSessionOptions {
  CORE::corestring protocol;      // the display protocol the client asked for
  CORE::corestring host;          // the Host value of the request
  CORE::PropertyBag environment;  // the request's "environment-information"
  bool application = false;       // an application session rather than the desktop
  CORE::corestring launch_id;     // "Launch_ID" for the client environment; empty for none
  bool send_error_code = true;    // ask the agent for its error codes ("SENDERRORCODE")
};

// The request bag, in this order: the identity and credentials (AddStartSessionCredentials),
// "PROTOCOL", "POLICIES" (USB and multimedia redirection; for "PCOIP" the external UDP
// address and port), "SENDERRORCODE", "COLLABORATIONENABLED", "HTMLACCESSENABLED",
// "SESSIONTTL" (milliseconds, only while the client session has a time limit) and
// "CLIENTINFO". The bag holds clear credentials: wipe it with WipeStartSessionCredentials once
// sent, and log it only through FlattenBagRedacted.
CORE::PropertyBag BuildStartSessionRequest(int session_id, const StartSessionOptions& options);

// How SendStartSession logs the bags, secrets always redacted.
enum class StartSessionTrace {
  // "StartSession request bag:\n%s" and "StartSession response bag:\n%s", with XML tracing.
  kStart,
  // "StartSession request bag: %s" with XML tracing; "StartSession response bag: %s" with
  // trace logging alone.
  kReconnect,
};

// Sends `request` to "DesktopManager" without time limit and wipes its credentials once sent.
// With trace logging on, logs the request and the reply as `trace` says.
// Returns the message result; *reply is the agent's answer.
int SendStartSession(CORE::PropertyBag& request, CORE::PropertyBag* reply,
                     StartSessionTrace trace = StartSessionTrace::kStart);

// The `usbEnabled` (default true) and `mmrEnabled` (default false) settings, read now.
bool UsbRedirectionEnabled();
bool MultimediaRedirectionEnabled();

}  // namespace xmlapi
