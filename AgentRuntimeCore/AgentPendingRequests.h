// AgentPendingRequests: the requests a runtime actor has sent and not yet seen answered.
// Whoever takes a request out (its answer, its time-out, the end of the process) resumes
// its caller, so every caller is resumed exactly once.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>

#include "AgentRuntimeCore/AgentJSONValue.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// Touched only on the owning actor's queue.
class AgentPendingRequests {
 public:
  using Reply = std::shared_ptr<OnceBox<AgentJSONValue>>;

  // The caller's box, waiting under `id`.
  Reply add(int64_t id) {
    auto reply = std::make_shared<OnceBox<AgentJSONValue>>();
    entries_[id] = Entry{reply, nullptr};
    return reply;
  }
  // Keeps the time-out of a request that is still waiting (cancelled when it is taken).
  void setTimer(int64_t id, std::shared_ptr<ScheduledWork> timer) {
    if (auto it = entries_.find(id); it != entries_.end()) {
      it->second.timer = std::move(timer);
    } else if (timer) {
      timer->cancel();
    }
  }
  // Removes the request; nothing when it is no longer waiting.
  Reply take(int64_t id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto entry = std::move(it->second);
    entries_.erase(it);
    if (entry.timer) entry.timer->cancel();
    return entry.reply;
  }
  void failAll(std::exception_ptr failure) {
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& [id, entry] : entries) {
      if (entry.timer) entry.timer->cancel();
      entry.reply->fail(failure);
    }
  }

 private:
  struct Entry {
    Reply reply;
    std::shared_ptr<ScheduledWork> timer;
  };
  std::map<int64_t, Entry> entries_;
};

}  // namespace parlix
