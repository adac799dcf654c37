/*
 * Reads and writes the single text fields of a session row through two shared helpers that take a
 * pointer to the SessionRow member. Every access takes the table's recursive mutex and looks the
 * row up by number, so these calls can be made by code that already holds the lock. Getters return
 * a copy taken under the lock. An id that names no row reads as an empty corestring, and a set on
 * it does nothing. The cookie and the auth method have getters only here.
 */
#include "xmlapi/sessions/session_fields.h"

#include <mutex>

#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using CORE::corestring;
using internal::RowAt;
using internal::SessionRow;

namespace {

using Field = corestring SessionRow::*;

// The field is copied while the lock is held, so the returned value cannot change under the caller
// afterwards. A missing row gives an empty string rather than an error.
corestring GetField(int session_id, Field field) {
  std::lock_guard<std::recursive_mutex> lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row == nullptr ? corestring() : row->*field;
}

// A write to an id that names no row is dropped silently, so the caller gets no sign that the row
// was not there.
void SetField(int session_id, Field field, const corestring& value) {
  std::lock_guard<std::recursive_mutex> lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) row->*field = value;
}

}  // namespace

corestring SessionGetCookie(int session_id) { return GetField(session_id, &SessionRow::cookie); }

corestring SessionGetLocationId(int session_id) {
  return GetField(session_id, &SessionRow::location_id);
}
void SessionSetLocationId(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::location_id, value);
}

corestring SessionGetLaunchType(int session_id) {
  return GetField(session_id, &SessionRow::launch_type);
}
void SessionSetLaunchType(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::launch_type, value);
}

corestring SessionGetLaunchProtocol(int session_id) {
  return GetField(session_id, &SessionRow::launch_protocol);
}
void SessionSetLaunchProtocol(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::launch_protocol, value);
}

corestring SessionGetSsoCredentialsType(int session_id) {
  return GetField(session_id, &SessionRow::sso_credentials_type);
}
void SessionSetSsoCredentialsType(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::sso_credentials_type, value);
}

corestring SessionGetChannelBindingToken(int session_id) {
  return GetField(session_id, &SessionRow::channel_binding_token);
}
void SessionSetChannelBindingToken(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::channel_binding_token, value);
}

corestring SessionGetClientCertificateUpn(int session_id) {
  return GetField(session_id, &SessionRow::client_certificate_upn);
}
void SessionSetClientCertificateUpn(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::client_certificate_upn, value);
}

// Read under the same lock as the other fields. This file has no setter for it, so its value comes
// from whatever code writes auth_method directly.
corestring SessionGetAuthMethod(int session_id) {
  return GetField(session_id, &SessionRow::auth_method);
}

corestring SessionGetHost(int session_id) { return GetField(session_id, &SessionRow::host); }
void SessionSetHost(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::host, value);
}

corestring SessionGetCloudSignInNonce(int session_id) {
  return GetField(session_id, &SessionRow::cloud_sign_in_nonce);
}
void SessionSetCloudSignInNonce(int session_id, const corestring& value) {
  SetField(session_id, &SessionRow::cloud_sign_in_nonce, value);
}

}  // namespace xmlapi
