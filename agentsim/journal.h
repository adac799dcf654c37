#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"

namespace agentsim {

// One message the simulator received or sent.
struct JournalEntry {
  std::string from;  // empty for received messages: the framework does not name the sender
  std::string to;
  std::string message;
  CORE::PropertyBag request;
  CORE::PropertyBag reply;
  int resp_type = 0;
};

// Every message in the order it was answered. Thread-safe (its own mutex). Sequence numbers
// keep counting when the journal is emptied, so a reader can tell old entries from new ones.
class Journal {
 public:
  void Record(JournalEntry entry);
  void Clear();
  // [{"seq", "time", "from", "to", "message", "request", "reply", "respType"}, ...] with bags
  // in their JSON form; an entry whose reply carries a bag error also has "error": [code, text].
  nlohmann::json ToJson() const;

 private:
  struct Stamped {
    int64_t seq;
    int64_t time;
    JournalEntry entry;
  };

  mutable std::mutex mutex_;
  int64_t next_seq_ = 1;          // guarded by mutex_
  std::vector<Stamped> entries_;  // guarded by mutex_
};

}  // namespace agentsim
