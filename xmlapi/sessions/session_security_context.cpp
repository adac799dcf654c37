#include "xmlapi/sessions/session_security_context.h"

#include <mutex>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using CORE::corestring;
using internal::EqualsNoCase;
using internal::RowAt;
using internal::SessionRow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kGssapiV2 = "gssapi-v2";

// Asks WinAuth to drop the context named in *context_id and empties the field.
void CloseContext(corestring* context_id) {
  if (context_id->empty()) return;
  CORE::PropertyBag request;
  request.add("ContextId", *context_id);
  CORE::PropertyBag reply;
  CORE::MessageHandler::SendMsg(kWinAuthWorker, kCloseSecurityContextMessage, request, reply,
                                CORE::kWaitForever);
  __SysMessage(kLogTrace, kModule, "CloseSecurityContext(): Closed security context with id %s.",
               context_id->c_str());
  context_id->clear();
}

// Version 2 clients run one context at a time: a new id supersedes the current one.
void SetContextV2(SessionRow& row, const corestring& new_id) {
  if (!row.security_context_id.empty() && !EqualsNoCase(row.security_context_id, new_id)) {
    CloseContext(&row.security_context_id);
  }
  row.security_context_id = new_id;
}

// Older clients keep the context before the current one alive as well. The context being
// recorded is never closed, even when the client goes back to its previous id, and a context
// that has been closed is not kept under the other field either.
void SetContextV1(SessionRow& row, const corestring& new_id) {
  corestring& current = row.security_context_id;
  corestring& previous = row.previous_security_context_id;
  if (!previous.empty() && !EqualsNoCase(previous, new_id)) {
    if (EqualsNoCase(current, previous)) current.clear();
    CloseContext(&previous);
  }
  if (!EqualsNoCase(current, previous)) previous = current;
  current = new_id;
}

}  // namespace

namespace internal {

void CloseSecurityContextsLocked(SessionRow& row) {
  // An older client's current and previous ids are often the same context: close it once.
  if (EqualsNoCase(row.previous_security_context_id, row.security_context_id)) {
    row.previous_security_context_id.clear();
  }
  CloseContext(&row.security_context_id);
  CloseContext(&row.previous_security_context_id);
}

}  // namespace internal

void SessionSetSecurityContext(int session_id, const corestring& context_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  if (internal::ListContainsNoCase(row->auth_types, kGssapiV2)) {
    SetContextV2(*row, context_id);
  } else {
    SetContextV1(*row, context_id);
  }
}

void SessionCloseSecurityContexts(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) internal::CloseSecurityContextsLocked(*row);
}

void SessionCloseSecurityContext(int session_id, const corestring& context_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) {
    for (corestring* recorded : {&row->security_context_id, &row->previous_security_context_id}) {
      if (EqualsNoCase(*recorded, context_id)) recorded->clear();
    }
  }
  corestring closing = context_id;
  CloseContext(&closing);
}

corestring SessionGetSecurityContextId(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row == nullptr ? corestring() : row->security_context_id;
}

corestring SessionGetPreviousSecurityContextId(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row == nullptr ? corestring() : row->previous_security_context_id;
}

}  // namespace xmlapi
