// Lease keys, acquire and release through the setter, and the bulk release.
#include "Parlix/SpeechPriority/ASRResourceArbiter.h"

#include <algorithm>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Error.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::app(); }

std::string_view surfaceLabel(ASRContextSurface surface) {
  switch (surface) {
    case ASRContextSurface::dictationRealtime: return "dictation";
    case ASRContextSurface::dictationBatch: return "fallback";
    case ASRContextSurface::meetingRealtime: return "meeting";
    case ASRContextSurface::recovery: return "replay";
  }
  return "dictation";
}

}  // namespace

std::shared_ptr<ASRResourceArbiter> ASRResourceArbiter::make(Setter setter, asio::any_io_executor mainExecutor) {
  return std::shared_ptr<ASRResourceArbiter>(new ASRResourceArbiter(std::move(setter), std::move(mainExecutor)));
}

ASRResourceArbiter::ASRResourceArbiter(Setter setter, asio::any_io_executor mainExecutor)
    : setter_(std::move(setter)), executor_(std::move(mainExecutor)) {}

bool ASRResourceArbiter::requiresASRPriority(const std::vector<EngineType>& engines) {
  return std::any_of(engines.begin(), engines.end(), [](EngineType e) {
    return e == EngineType::qwenASRSwiftStreaming || e == EngineType::nemotronASRSwiftStreaming ||
           e == EngineType::voxtralASRSwiftStreaming;
  });
}

std::string ASRResourceArbiter::leaseKey(const std::string& identifier, ASRContextSurface surface) {
  return std::string(surfaceLabel(surface)) + ":" + identifier;
}

awaitable<void> ASRResourceArbiter::acquireASRPriority(std::string identifier, ASRContextSurface surface) {
  const std::string key = leaseKey(identifier, surface);
  if (leases_.count(key)) co_return;
  std::shared_ptr<BackgroundTask<void>> task;
  if (const auto running = acquiring_.find(key); running != acquiring_.end()) {
    task = running->second;
  } else {
    // Registered before it starts: the setter may finish before start() returns.
    task = BackgroundTask<void>::make();
    acquiring_.emplace(key, task);
    task->start(executor_, engage(key));
  }
  co_await task->value();
}

awaitable<void> ASRResourceArbiter::engage(std::string key) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await setter_(true, key);
  } catch (...) {
    failure = std::current_exception();
  }
  acquiring_.erase(key);
  if (failure) std::rethrow_exception(failure);
  leases_.insert(key);
  log().notice("[AI-ENH] asr_priority_acquired reason=" + key);
}

awaitable<void> ASRResourceArbiter::releaseASRPriority(std::string identifier, ASRContextSurface surface) {
  const std::string key = leaseKey(identifier, surface);
  if (!leases_.erase(key)) co_return;
  std::exception_ptr failure;
  try {
    co_await setter_(false, key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log().notice("[AI-ENH] asr_priority_released reason=" + key);
  } else {
    log().warning("[AI-ENH] asr_priority_release_failed reason=" + key + " error=" + describe(failure));
  }
}

void ASRResourceArbiter::releaseAll(const std::string& source) {
  const std::set<std::string> keys = std::exchange(leases_, {});
  for (const auto& key : keys) {
    auto release = [](Setter setter, std::string key, std::string source) -> awaitable<void> {
      std::exception_ptr failure;
      try {
        co_await setter(false, key);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        log().notice("[AI-ENH] asr_priority_released reason=" + key + " source=" + source);
      } else {
        log().warning("[AI-ENH] asr_priority_release_failed reason=" + key + " source=" + source +
                      " error=" + describe(failure));
      }
    };
    asio::co_spawn(executor_, release(setter_, key, source), asio::detached);
  }
}

}  // namespace parlix
