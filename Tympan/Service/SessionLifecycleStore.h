// The lifecycle of every stream the speech service knows, by stream id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Tympan/Service/SessionLifecycle.h"

namespace parlix {

// One per service object. Guarded by a mutex; any thread.
class SessionLifecycleStore {
 public:
  explicit SessionLifecycleStore(asio::any_io_executor executor,
                                 std::chrono::steady_clock::duration readyTimeout = SessionLifecycle::defaultReadyTimeout)
      : executor_(std::move(executor)), readyTimeout_(readyTimeout) {}

  // The stream's lifecycle, made in state created on first request.
  std::shared_ptr<SessionLifecycle> lifecycle(const std::string& streamId);
  // A removed stream id gets a fresh lifecycle next time.
  void remove(const std::string& streamId);
  bool contains(const std::string& streamId) const;

 private:
  const asio::any_io_executor executor_;
  const std::chrono::steady_clock::duration readyTimeout_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SessionLifecycle>> sessions_;
};

}  // namespace parlix
