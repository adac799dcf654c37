#pragma once

#include <gssapi/gssapi.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace winauth {

// One GSSAPI security context, held for a "ContextId". The worker accepts (the client signs in)
// or initiates (the agent proves itself to the client).
class SecurityContext {
 public:
  enum class Role { kAcceptor, kInitiator };

  explicit SecurityContext(Role role) : role_(role) {}
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;
  ~SecurityContext();

  Role role() const { return role_; }
  gss_ctx_id_t* handle() { return &handle_; }
  gss_ctx_id_t get() const { return handle_; }

  bool complete = false;
  gss_OID mechanism = GSS_C_NO_OID;  // the mechanism the exchange runs
  std::string principal;             // the authenticated client, once an acceptor is complete

 private:
  Role role_;
  gss_ctx_id_t handle_ = GSS_C_NO_CONTEXT;
};

// The contexts the worker holds, by "ContextId", at most `capacity` of them. A client can open
// contexts it never finishes; when the table is full, the oldest incomplete one makes room, and
// only when every context is complete the oldest of all.
class ContextTable {
 public:
  explicit ContextTable(size_t capacity) : capacity_(capacity) {}

  // Null when no context has that id.
  SecurityContext* Find(const std::string& id);
  // A new context under `id`, replacing any context of that id.
  SecurityContext& Open(const std::string& id, SecurityContext::Role role);
  // False when no context had that id.
  bool Close(const std::string& id);

  size_t size() const { return entries_.size(); }
  // The ids in the order their contexts were opened.
  std::vector<std::string> Ids() const;

 private:
  using Entry = std::pair<std::string, std::unique_ptr<SecurityContext>>;
  using Entries = std::list<Entry>;

  void MakeRoom();

  size_t capacity_;
  Entries entries_;  // oldest first
  std::unordered_map<std::string, Entries::iterator> by_id_;
};

}  // namespace winauth
