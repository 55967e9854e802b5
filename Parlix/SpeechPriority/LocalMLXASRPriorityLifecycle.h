// Speech priority as the local language-model client grants it: counted reasons, one
// engagement attempt for the first (halt, or end Refinex's process when it cannot prove it
// stopped), and a resume when the last reason goes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "Parlix/SpeechPriority/ASRPreemptionMechanism.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/BackgroundTask.h"

namespace parlix {

// Supplies the target of a hard preemption, remembering the last one resolved. Any thread.
class PreemptionTargetResolver {
 public:
  explicit PreemptionTargetResolver(std::shared_ptr<ASRPreemptionMechanism> mechanism)
      : mechanism_(std::move(mechanism)) {}

  awaitable<LocalMLXHardPreemptionTarget> resolve(std::string reason, int64_t timeoutMs);
  // Throws only when resolving fails and nothing was resolved before.
  awaitable<LocalMLXHardPreemptionTarget> resolveWithFallback(std::string reason, int64_t timeoutMs);

 private:
  const std::shared_ptr<ASRPreemptionMechanism> mechanism_;
  std::mutex lock_;
  std::optional<LocalMLXHardPreemptionTarget> lastKnown_;
};

// How one engagement ended: Refinex halted, or its process was ended.
using LocalMLXASRPriorityEngagement = std::variant<LocalMLXHaltEvidenceXPC, LocalMLXHardPreemptionTarget>;

// One per app, owned by the local language-model client; the production setter of every
// speech-priority arbiter. Any thread. One lock guards the reasons and the attempt; no call
// to Refinex, no wait and no log line happens under it. At most one attempt runs at a time,
// in a task of its own, so cancelling a caller does not cancel it.
class LocalMLXASRPriorityLifecycle : public std::enable_shared_from_this<LocalMLXASRPriorityLifecycle> {
 public:
  static constexpr int64_t kHaltTimeoutMs = 1500;
  static constexpr int64_t kResolveTimeoutMs = 1000;
  static constexpr int64_t kResumeTimeoutMs = 1500;

  // Attempts run on `executor`.
  static std::shared_ptr<LocalMLXASRPriorityLifecycle> make(std::shared_ptr<ASRPreemptionMechanism> mechanism,
                                                            std::shared_ptr<PreemptionTargetResolver> resolver,
                                                            asio::any_io_executor executor);
  ~LocalMLXASRPriorityLifecycle();

  // Active: returns once the attempt this reason started or joined has finished (at once
  // when none is needed); throws when it failed. Inactive: never throws for the release
  // itself. Both throw SharedError::invalidParameter for a reason that trims to nothing.
  awaitable<void> setASRPriorityActive(bool active, std::string reason);
  // Passes the per-chunk speech-work flag on while priority is held and gap prefill is on.
  void setASRWorkActive(bool active);

  // What happened so far; no decision reads it.
  struct Record {
    std::optional<int32_t> lastHardPreemptedPID;
    int hardPreemptionCount = 0;
    std::optional<LocalMLXHaltEvidenceXPC> lastHaltEvidence;
    int haltCount = 0;
  };
  Record record() const;
  // Distinct reasons held.
  std::size_t reasonCount() const;

 private:
  struct Attempt {
    uint64_t id = 0;
    std::shared_ptr<BackgroundTask<LocalMLXASRPriorityEngagement>> task;
  };

  LocalMLXASRPriorityLifecycle(std::shared_ptr<ASRPreemptionMechanism> mechanism,
                               std::shared_ptr<PreemptionTargetResolver> resolver, asio::any_io_executor executor);
  awaitable<void> engage(std::string reason);
  awaitable<LocalMLXASRPriorityEngagement> engagement(std::string reason);
  awaitable<LocalMLXASRPriorityEngagement> hardPreempt(std::string reason);
  awaitable<void> release();
  void recordSuccess(uint64_t attemptId, const LocalMLXASRPriorityEngagement& engagement);
  void recordFailure(uint64_t attemptId, const std::string& reason);
  void releaseReason(const std::string& reason);

  const std::shared_ptr<ASRPreemptionMechanism> mechanism_;
  const std::shared_ptr<PreemptionTargetResolver> resolver_;
  const asio::any_io_executor executor_;
  mutable std::mutex lock_;
  std::map<std::string, int> reasons_;
  std::optional<Attempt> inFlightAttempt_;
  uint64_t nextAttemptId_ = 0;
  Record record_;
};

}  // namespace parlix
