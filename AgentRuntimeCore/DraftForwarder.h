// DraftForwarder: hands the pieces of a streamed answer to the caller as the whole draft
// so far, one call at a time and in order, without ever holding up the producer.
#pragma once

#include <memory>
#include <string>

#include "AgentRuntimeCore/AgentTask.h"
#include "AgentRuntimeCore/AsyncQueue.h"
#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"

namespace parlix {

// Create with std::make_shared; forwarding starts at once on the executor. Any thread.
class DraftForwarder {
 public:
  DraftForwarder(asio::any_io_executor executor, DraftCallback onDraft);
  // Never waits for the caller's callback.
  void push(const std::string& piece) { pieces_->push(piece); }
  // No further callback starts; pieces not yet handed on are dropped, a call under way ends.
  void stop();

 private:
  std::shared_ptr<AsyncQueue<std::string>> pieces_ = std::make_shared<AsyncQueue<std::string>>();
  std::shared_ptr<AgentTask<void>> task_;
};

}  // namespace parlix
