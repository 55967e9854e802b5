// Counting priority reasons, the engagement attempt with its hard-preemption fall-back, the
// release, and the target resolver's cached fall-back.
#include "Parlix/SpeechPriority/LocalMLXASRPriorityLifecycle.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/LocalMLX/LocalMLXL1GapPrefillPolicy.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::app(); }

int64_t wholeMs(double ms) { return static_cast<int64_t>(ms); }

}  // namespace

awaitable<LocalMLXHardPreemptionTarget> PreemptionTargetResolver::resolve(std::string reason, int64_t timeoutMs) {
  LocalMLXHardPreemptionTarget target = co_await mechanism_->resolveTarget(std::move(reason), timeoutMs);
  std::lock_guard lock(lock_);
  lastKnown_ = target;
  co_return target;
}

awaitable<LocalMLXHardPreemptionTarget> PreemptionTargetResolver::resolveWithFallback(std::string reason,
                                                                                      int64_t timeoutMs) {
  std::exception_ptr failure;
  try {
    co_return co_await resolve(reason, timeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<LocalMLXHardPreemptionTarget> cached;
  {
    std::lock_guard lock(lock_);
    cached = lastKnown_;
  }
  if (!cached) std::rethrow_exception(failure);
  log().warning(fmt::format("[AI-ENH] asr_resolve_target_failed reason={} error={} falling_back=cached_pid pid={}",
                            reason, describe(failure), cached->pid));
  co_return *cached;
}

std::shared_ptr<LocalMLXASRPriorityLifecycle> LocalMLXASRPriorityLifecycle::make(
    std::shared_ptr<ASRPreemptionMechanism> mechanism, std::shared_ptr<PreemptionTargetResolver> resolver,
    asio::any_io_executor executor) {
  return std::shared_ptr<LocalMLXASRPriorityLifecycle>(
      new LocalMLXASRPriorityLifecycle(std::move(mechanism), std::move(resolver), std::move(executor)));
}

LocalMLXASRPriorityLifecycle::LocalMLXASRPriorityLifecycle(std::shared_ptr<ASRPreemptionMechanism> mechanism,
                                                           std::shared_ptr<PreemptionTargetResolver> resolver,
                                                           asio::any_io_executor executor)
    : mechanism_(std::move(mechanism)), resolver_(std::move(resolver)), executor_(std::move(executor)) {}

LocalMLXASRPriorityLifecycle::~LocalMLXASRPriorityLifecycle() {
  if (inFlightAttempt_) inFlightAttempt_->task->cancel();
}

LocalMLXASRPriorityLifecycle::Record LocalMLXASRPriorityLifecycle::record() const {
  std::lock_guard lock(lock_);
  return record_;
}

std::size_t LocalMLXASRPriorityLifecycle::reasonCount() const {
  std::lock_guard lock(lock_);
  return reasons_.size();
}

awaitable<void> LocalMLXASRPriorityLifecycle::setASRPriorityActive(bool active, std::string reason) {
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(reason));
  if (trimmed.empty()) throw SharedError::invalidParameter("ASR priority reason must not be empty");
  if (active) {
    co_await engage(trimmed);
    co_return;
  }
  bool lastGone = false;
  {
    std::lock_guard lock(lock_);
    const bool hadReasons = !reasons_.empty();
    releaseReason(trimmed);
    lastGone = hadReasons && reasons_.empty();
  }
  if (lastGone) co_await release();
}

awaitable<void> LocalMLXASRPriorityLifecycle::engage(std::string reason) {
  std::optional<Attempt> attempt;
  {
    std::lock_guard lock(lock_);
    const bool heldBefore = !reasons_.empty();
    reasons_[reason] += 1;
    if (inFlightAttempt_) {
      attempt = inFlightAttempt_;
    } else if (!heldBefore && mechanism_->isReady()) {
      auto task = BackgroundTask<LocalMLXASRPriorityEngagement>::make();
      inFlightAttempt_ = Attempt{++nextAttemptId_, task};
      attempt = inFlightAttempt_;
      task->start(executor_, engagement(reason));
    }
  }
  if (!attempt) co_return;  // already engaged, or nothing to halt yet: the reason is counted
  std::exception_ptr failure;
  try {
    const LocalMLXASRPriorityEngagement outcome = co_await attempt->task->value();
    std::lock_guard lock(lock_);
    recordSuccess(attempt->id, outcome);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  {
    std::lock_guard lock(lock_);
    recordFailure(attempt->id, reason);
  }
  std::rethrow_exception(failure);
}

awaitable<LocalMLXASRPriorityEngagement> LocalMLXASRPriorityLifecycle::engagement(std::string reason) {
  auto self = shared_from_this();
  std::exception_ptr haltFailure;
  std::optional<LocalMLXHaltEvidenceXPC> evidence;
  try {
    evidence = co_await mechanism_->halt(reason, kHaltTimeoutMs);
  } catch (...) {
    haltFailure = std::current_exception();
  }
  if (evidence && evidence->drained) {
    log().notice(fmt::format("[AI-ENH] asr_halt confirmed reason={} pid={} activeWork={} haltMs={} syncMs={}", reason,
                             evidence->pid, evidence->hadActiveWork, wholeMs(evidence->haltConfirmedMs),
                             evidence->synchronizeMs ? wholeMs(*evidence->synchronizeMs) : -1));
    co_return LocalMLXASRPriorityEngagement(*evidence);
  }
  if (evidence) {
    log().warning(fmt::format("[AI-ENH] asr_halt not_drained reason={} pid={} haltMs={} falling_back=hard_preempt",
                              reason, evidence->pid, wholeMs(evidence->haltConfirmedMs)));
  } else {
    log().warning(fmt::format("[AI-ENH] asr_halt failed reason={} error={} falling_back=hard_preempt", reason,
                              describe(haltFailure)));
  }
  co_return co_await hardPreempt(reason);
}

awaitable<LocalMLXASRPriorityEngagement> LocalMLXASRPriorityLifecycle::hardPreempt(std::string reason) {
  const LocalMLXHardPreemptionTarget target = co_await resolver_->resolveWithFallback(reason, kResolveTimeoutMs);
  log().notice(fmt::format("[AI-ENH] asr_hard_preempt signal_sent reason={} pid={} activeWork={}", reason, target.pid,
                           target.hasActiveWork));
  co_await mechanism_->terminate(target.pid);
  // The control connection died with the process.
  mechanism_->invalidateControlConnection();
  log().notice(fmt::format("[AI-ENH] asr_hard_preempt process_exited reason={} pid={}", reason, target.pid));
  co_return LocalMLXASRPriorityEngagement(target);
}

awaitable<void> LocalMLXASRPriorityLifecycle::release() {
  std::exception_ptr failure;
  try {
    co_await mechanism_->resume(kResumeTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log().notice("[AI-ENH] asr_halt released");
    co_return;
  }
  log().warning("[AI-ENH] asr_halt release_failed error=" + describe(failure) + " falling_back=hard_preempt");
  std::exception_ptr fallbackFailure;
  try {
    const LocalMLXHardPreemptionTarget target = co_await resolver_->resolveWithFallback("resume_fallback", kResolveTimeoutMs);
    co_await mechanism_->terminate(target.pid);
    mechanism_->invalidateControlConnection();
    log().notice(fmt::format("[AI-ENH] asr_halt release_fallback process_exited pid={}", target.pid));
  } catch (...) {
    fallbackFailure = std::current_exception();
  }
  if (fallbackFailure) {
    log().warning("[AI-ENH] asr_halt release_fallback_failed error=" + describe(fallbackFailure));
    mechanism_->invalidateControlConnection();
  }
}

void LocalMLXASRPriorityLifecycle::recordSuccess(uint64_t attemptId, const LocalMLXASRPriorityEngagement& engagement) {
  if (!inFlightAttempt_ || inFlightAttempt_->id != attemptId) return;
  inFlightAttempt_.reset();
  if (const auto* target = std::get_if<LocalMLXHardPreemptionTarget>(&engagement)) {
    record_.lastHardPreemptedPID = target->pid;
    record_.hardPreemptionCount += 1;
  } else {
    record_.lastHaltEvidence = std::get<LocalMLXHaltEvidenceXPC>(engagement);
    record_.haltCount += 1;
  }
}

void LocalMLXASRPriorityLifecycle::recordFailure(uint64_t attemptId, const std::string& reason) {
  if (inFlightAttempt_ && inFlightAttempt_->id == attemptId) inFlightAttempt_.reset();
  releaseReason(reason);
}

void LocalMLXASRPriorityLifecycle::releaseReason(const std::string& reason) {
  const auto it = reasons_.find(reason);
  if (it == reasons_.end()) return;
  if (it->second < 2) {
    reasons_.erase(it);
  } else {
    it->second -= 1;
  }
}

void LocalMLXASRPriorityLifecycle::setASRWorkActive(bool active) {
  bool held = false;
  {
    std::lock_guard lock(lock_);
    held = !reasons_.empty();
  }
  if (held && LocalMLXL1GapPrefillPolicy::isEnabled()) mechanism_->setASRWorkActive(active);
}

}  // namespace parlix
