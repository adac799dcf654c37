/*
 * Keeps security contexts in a list in opening order, indexed by a hash map from id to list
 * position; std::list iterators survive the erasing of other entries, so the map stays valid. Open
 * closes the same id first, so each id appears once in both.
 */
#include "context_table.h"

#include <algorithm>

namespace winauth {

SecurityContext::~SecurityContext() {
  if (handle_ == GSS_C_NO_CONTEXT) return;
  OM_uint32 minor = 0;
  gss_delete_sec_context(&minor, &handle_, GSS_C_NO_BUFFER);
}

SecurityContext* ContextTable::Find(const std::string& id) {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second->second.get();
}

SecurityContext& ContextTable::Open(const std::string& id, SecurityContext::Role role) {
  Close(id);
  MakeRoom();
  entries_.emplace_back(id, std::make_unique<SecurityContext>(role));
  by_id_[id] = std::prev(entries_.end());
  return *entries_.back().second;
}

bool ContextTable::Close(const std::string& id) {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return false;
  entries_.erase(found->second);
  by_id_.erase(found);
  return true;
}

std::vector<std::string> ContextTable::Ids() const {
  std::vector<std::string> ids;
  for (const Entry& entry : entries_) ids.push_back(entry.first);
  return ids;
}

void ContextTable::MakeRoom() {
  // Example: capacity 2 holding [A complete, B incomplete]; opening C evicts B, the oldest
  // incomplete one, and leaves [A, C].
  while (!entries_.empty() && entries_.size() >= capacity_) {
    auto victim = std::find_if(entries_.begin(), entries_.end(),
                               [](const Entry& entry) { return !entry.second->complete; });
    if (victim == entries_.end()) victim = entries_.begin();
    Close(victim->first);
  }
}

}  // namespace winauth
