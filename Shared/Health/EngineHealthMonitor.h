// Per-engine request outcomes with a circuit breaker, the choice of a fallback engine,
// and running an operation across engines until one succeeds.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Wire/FinalizeResult.h"

namespace parlix {

// Lives on its queue. Public methods: any thread. Owned by the speech service's engine
// coordinator, or by the app's runtime; nothing of it is stored or crosses a process.
class EngineHealthMonitor {
 public:
  enum class FailureKind { none, timeout, rateLimited, network, other };
  struct RequestRecord {
    bool isSuccess = true;
    FailureKind failureKind = FailureKind::none;
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t maxHistory = 50;
  static constexpr std::chrono::seconds circuitCooldown{60};
  static constexpr double failureThreshold = 0.5;
  static constexpr std::size_t minSamples = 5;
  static constexpr double recoveryThreshold = 0.8;
  static constexpr std::size_t minSamplesForBest = 3;

  explicit EngineHealthMonitor(asio::any_io_executor executor, Clock clock = std::chrono::steady_clock::now);

  awaitable<void> recordRequest(EngineType engineType, FinalizeResult result);
  awaitable<std::optional<EngineType>> getBestEngine(std::vector<EngineType> candidates);
  // True: do not use the engine now (its circuit is open).
  awaitable<bool> shouldBypassEngine(EngineType engineType);
  awaitable<void> resetMetrics(EngineType engineType);

  // How a finalize outcome counts. Any thread.
  static FailureKind classify(const FinalizeResult::Status& status);

 private:
  awaitable<void> doRecord(EngineType engineType, FailureKind kind);
  awaitable<std::optional<EngineType>> doGetBestEngine(std::vector<EngineType> candidates);
  awaitable<bool> doShouldBypass(EngineType engineType);
  awaitable<void> doReset(EngineType engineType);
  void updateCircuit(EngineType engineType, const std::vector<RequestRecord>& history);  // On queue.
  std::optional<double> successRate(EngineType engineType, std::size_t minimum) const;   // On queue.

  SerialQueue queue_;
  Clock clock_;
  std::map<EngineType, std::vector<RequestRecord>> histories_;
  std::map<EngineType, std::chrono::steady_clock::time_point> circuitOpenUntil_;
};

// Picks the engine to try after a failure. Lives on its queue; methods: any thread.
class FallbackDecider {
 public:
  FallbackDecider(asio::any_io_executor executor, std::shared_ptr<EngineHealthMonitor> healthMonitor);

  // The healthiest of the available engines other than the failed one, else the one of
  // lowest priority (the first listed among equals); nullopt when none is left.
  awaitable<std::optional<EngineType>> selectFallbackEngine(EngineType failedEngine,
                                                            std::vector<EngineType> availableEngines);

 private:
  awaitable<std::optional<EngineType>> doSelect(EngineType failedEngine, std::vector<EngineType> availableEngines);

  SerialQueue queue_;
  std::shared_ptr<EngineHealthMonitor> healthMonitor_;
};

// Runs an operation on a primary engine, then on fallback engines, until one succeeds
// or the attempts run out. Any thread; concurrent runs do not block each other.
class FallbackExecutor {
 public:
  explicit FallbackExecutor(std::shared_ptr<FallbackDecider> decider) : decider_(std::move(decider)) {}

  // Throws the last engine's own error, or asrEngineUnavailable when maxAttempts is 0.
  template <class T>
  awaitable<T> executeWithFallback(EngineType primaryEngine, std::vector<EngineType> availableEngines,
                                   int maxAttempts, std::function<awaitable<T>(EngineType)> operation);

 private:
  std::shared_ptr<FallbackDecider> decider_;
};

template <class T>
awaitable<T> FallbackExecutor::executeWithFallback(EngineType primaryEngine, std::vector<EngineType> availableEngines,
                                                   int maxAttempts, std::function<awaitable<T>(EngineType)> operation) {
  if (maxAttempts <= 0) throw SharedError::asrEngineUnavailable("All engines failed after 0 attempts");
  EngineType current = primaryEngine;
  std::vector<EngineType> tried{current};
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      co_return co_await operation(current);
    } catch (...) {
      failure = std::current_exception();
    }
    if (isCancellation(failure)) std::rethrow_exception(failure);
    AppLogger::app().warning(
        fmt::format("⚠️ Engine {} failed: {}", EngineTypes::displayName(current), describe(failure)));
    if (attempt == maxAttempts) std::rethrow_exception(failure);
    std::vector<EngineType> remaining;
    for (EngineType e : availableEngines) {
      if (std::find(tried.begin(), tried.end(), e) == tried.end()) remaining.push_back(e);
    }
    const auto next = co_await decider_->selectFallbackEngine(current, remaining);
    if (!next) std::rethrow_exception(failure);
    current = *next;
    tried.push_back(current);
  }
}

}  // namespace parlix
