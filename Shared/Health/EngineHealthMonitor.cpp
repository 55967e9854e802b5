// Circuit breaker and fallback choice over recent engine outcomes.
#include "Shared/Health/EngineHealthMonitor.h"

#include <algorithm>

#include "Shared/Foundation/ErrorObject.h"

namespace parlix {

EngineHealthMonitor::EngineHealthMonitor(asio::any_io_executor executor, Clock clock)
    : queue_(std::move(executor), "com.tovan.parlix.engine-health"), clock_(std::move(clock)) {}

EngineHealthMonitor::FailureKind EngineHealthMonitor::classify(const FinalizeResult::Status& status) {
  using Kind = FinalizeResult::Status::Kind;
  switch (status.kind) {
    case Kind::complete: return FailureKind::none;
    case Kind::partial: {
      std::string reason = status.reason;
      std::transform(reason.begin(), reason.end(), reason.begin(), [](unsigned char c) { return std::tolower(c); });
      return reason.find("timeout") != std::string::npos ? FailureKind::timeout : FailureKind::none;
    }
    case Kind::failed: {
      const ErrorObject error = toErrorObject(status.error);
      if (error.code == 429 || error.localizedDescription.find("429") != std::string::npos) {
        return FailureKind::rateLimited;
      }
      if (error.domain != kURLErrorDomain) return FailureKind::other;
      switch (error.code) {
        case URLErrorCode::timedOut: return FailureKind::timeout;
        case URLErrorCode::notConnectedToInternet:
        case URLErrorCode::networkConnectionLost:
        case URLErrorCode::cannotConnectToHost: return FailureKind::network;
        default: return FailureKind::other;
      }
    }
  }
  return FailureKind::other;
}

awaitable<void> EngineHealthMonitor::recordRequest(EngineType engineType, FinalizeResult result) {
  return onQueue(queue_, doRecord(engineType, classify(result.status)));
}

awaitable<void> EngineHealthMonitor::doRecord(EngineType engineType, FailureKind kind) {
  auto& history = histories_[engineType];
  history.push_back(RequestRecord{kind == FailureKind::none, kind});
  if (history.size() > maxHistory) history.erase(history.begin(), history.end() - maxHistory);
  updateCircuit(engineType, history);
  co_return;
}

std::optional<double> EngineHealthMonitor::successRate(EngineType engineType, std::size_t minimum) const {
  const auto it = histories_.find(engineType);
  if (it == histories_.end() || it->second.size() < minimum) return std::nullopt;
  const auto successes = std::count_if(it->second.begin(), it->second.end(), [](auto& r) { return r.isSuccess; });
  return static_cast<double>(successes) / static_cast<double>(it->second.size());
}

void EngineHealthMonitor::updateCircuit(EngineType engineType, const std::vector<RequestRecord>& history) {
  if (history.size() < minSamples) return;
  const double rate = *successRate(engineType, minSamples);
  const std::string name(EngineTypes::rawValue(engineType));
  if (rate < failureThreshold) {
    circuitOpenUntil_[engineType] = clock_() + circuitCooldown;
    AppLogger::asr().warning(fmt::format("[{}] 熔断: 成功率={:.0f}%", name, rate * 100));
  } else if (circuitOpenUntil_.count(engineType) && rate > recoveryThreshold) {
    circuitOpenUntil_.erase(engineType);
    AppLogger::asr().info(fmt::format("[{}] 熔断恢复", name));
  }
}

awaitable<std::optional<EngineType>> EngineHealthMonitor::getBestEngine(std::vector<EngineType> candidates) {
  return onQueue(queue_, doGetBestEngine(std::move(candidates)));
}

awaitable<std::optional<EngineType>> EngineHealthMonitor::doGetBestEngine(std::vector<EngineType> candidates) {
  std::optional<EngineType> best;
  double bestRate = -1;
  for (EngineType e : candidates) {
    const auto rate = successRate(e, minSamplesForBest);
    if (rate && *rate > bestRate) {  // strictly better: the earliest wins ties
      best = e;
      bestRate = *rate;
    }
  }
  co_return best;
}

awaitable<bool> EngineHealthMonitor::shouldBypassEngine(EngineType engineType) {
  return onQueue(queue_, doShouldBypass(engineType));
}

awaitable<bool> EngineHealthMonitor::doShouldBypass(EngineType engineType) {
  const auto it = circuitOpenUntil_.find(engineType);
  if (it == circuitOpenUntil_.end()) co_return false;
  if (clock_() >= it->second) {
    circuitOpenUntil_.erase(it);
    co_return false;
  }
  co_return true;
}

awaitable<void> EngineHealthMonitor::resetMetrics(EngineType engineType) {
  return onQueue(queue_, doReset(engineType));
}

awaitable<void> EngineHealthMonitor::doReset(EngineType engineType) {
  histories_.erase(engineType);
  circuitOpenUntil_.erase(engineType);
  co_return;
}

FallbackDecider::FallbackDecider(asio::any_io_executor executor, std::shared_ptr<EngineHealthMonitor> healthMonitor)
    : queue_(std::move(executor), "com.tovan.parlix.fallback-decider"), healthMonitor_(std::move(healthMonitor)) {}

awaitable<std::optional<EngineType>> FallbackDecider::selectFallbackEngine(EngineType failedEngine,
                                                                           std::vector<EngineType> availableEngines) {
  return onQueue(queue_, doSelect(failedEngine, std::move(availableEngines)));
}

awaitable<std::optional<EngineType>> FallbackDecider::doSelect(EngineType failedEngine,
                                                               std::vector<EngineType> availableEngines) {
  std::vector<EngineType> candidates;
  for (EngineType e : availableEngines) {
    if (e != failedEngine) candidates.push_back(e);
  }
  if (candidates.empty()) co_return std::nullopt;
  if (auto best = co_await healthMonitor_->getBestEngine(candidates)) co_return best;
  co_return *std::min_element(candidates.begin(), candidates.end(), EngineTypes::lessByPriority);
}

}  // namespace parlix
