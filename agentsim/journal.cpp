/*
 * Keeps the simulator's message journal. Record stamps each entry with the next sequence number
 * and the current time while holding the mutex. Clear drops the entries but leaves the counter
 * running. ToJson copies the entries into a JSON array under the same lock.
 */
#include "journal.h"

#include <utility>

#include "platform/clock.h"
#include "tellbus/property_bag_json.h"

namespace agentsim {

void Journal::Record(JournalEntry entry) {
  // The time is read before the lock is taken, so two threads recording at once can leave a higher
  // seq with a slightly earlier time.
  const int64_t now = platform::Now();
  std::lock_guard lock(mutex_);
  entries_.push_back(Stamped{next_seq_++, now, std::move(entry)});
}

void Journal::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

nlohmann::json Journal::ToJson() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const Stamped& stamped : entries_) {
    const JournalEntry& entry = stamped.entry;
    nlohmann::json item = {
        {"seq", stamped.seq},
        {"time", stamped.time},
        {"from", entry.from},
        {"to", entry.to},
        {"message", entry.message},
        {"request", CORE::BagToJsonValue(entry.request)},
        {"reply", CORE::BagToJsonValue(entry.reply)},
        {"respType", entry.resp_type},
    };
    // The "error" pair is added only when the reply bag holds an error, so readers test whether
    // the member exists rather than looking for a null.
    if (entry.reply.hasError()) {
      item["error"] = nlohmann::json::array({entry.reply.getError(), entry.reply.getErrorText()});
    }
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace agentsim
