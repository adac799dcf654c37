#pragma once

// The plain text fields of a client session. Getters return a copy; a number that names no row
// reads as "".

#include "tellbus/corestring.h"

namespace xmlapi {

CORE::corestring SessionGetCookie(int session_id);

// The client's location id cookie, as last sent.
CORE::corestring SessionGetLocationId(int session_id);
void SessionSetLocationId(int session_id, const CORE::corestring& value);

// "DESKTOP" or "APPLICATION": the kind of the client's last connection request.
CORE::corestring SessionGetLaunchType(int session_id);
void SessionSetLaunchType(int session_id, const CORE::corestring& value);

// The display protocol of the last remote session started for the client.
CORE::corestring SessionGetLaunchProtocol(int session_id);
void SessionSetLaunchProtocol(int session_id, const CORE::corestring& value);

// The SSO credential type named during a GSSAPI sign-in.
CORE::corestring SessionGetSsoCredentialsType(int session_id);
void SessionSetSsoCredentialsType(int session_id, const CORE::corestring& value);

// The GUID handed to the client as its channel binding token.
CORE::corestring SessionGetChannelBindingToken(int session_id);
void SessionSetChannelBindingToken(int session_id, const CORE::corestring& value);

// UPN of the TLS client certificate.
CORE::corestring SessionGetClientCertificateUpn(int session_id);
void SessionSetClientCertificateUpn(int session_id, const CORE::corestring& value);

// How the session signed in; set by SessionSetAuthenticated.
CORE::corestring SessionGetAuthMethod(int session_id);

// The Host header of the client's last request.
CORE::corestring SessionGetHost(int session_id);
void SessionSetHost(int session_id, const CORE::corestring& value);

// The nonce made for a cloud identity sign-in.
CORE::corestring SessionGetCloudSignInNonce(int session_id);
void SessionSetCloudSignInNonce(int session_id, const CORE::corestring& value);

}  // namespace xmlapi
