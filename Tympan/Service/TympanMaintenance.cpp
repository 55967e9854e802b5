// The service's maintenance requests: cancel, status probe, health reset, preload, API
// keys and the engine-side finalize request.
#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Tympan/Core/GlobalAPIKeys.h"
#include "Tympan/Service/EngineListText.h"
#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "Tympan/Service/Tympan.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

}  // namespace

void Tympan::cancelRecognition(std::string streamId, Done done) {
  spawn(doCancelRecognition(std::move(streamId)), std::move(done));
}

awaitable<void> Tympan::doCancelRecognition(std::string streamId) {
  auto self = shared_from_this();
  const std::string id8 = EngineCoordinator::shortId(streamId);
  std::exception_ptr failure;
  try {
    if (auto coordinator = engineCoordinator()) {
      co_await coordinator->cancelSession(streamId);
    } else {
      co_await appleSpeechEngine_->cancelSession(streamId);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error("Failed to cancel recognition for " + id8, failure);
    std::rethrow_exception(failure);
  }
  streamTracker_.markEnded(streamId);
  sessionLifecycleStore_.remove(streamId);
  SessionControlPlaneConfigStore::remove(streamId);
  log().info("Recognition cancelled: " + id8);
}

void Tympan::getStatus(DataDone done) {
  markActivity();
  asio::post(executor_, [done = std::move(done)] { done(nullptr, std::string()); });
}

void Tympan::resetEngineHealth(std::string engineRaw, Done done) {
  spawn(doResetEngineHealth(std::move(engineRaw)), std::move(done));
}

awaitable<void> Tympan::doResetEngineHealth(std::string engineRaw) {
  auto self = shared_from_this();
  const auto engine = EngineTypes::fromRawValue(engineRaw);
  if (!engine) {
    log().warning("resetEngineHealth: 未知引擎类型 " + engineRaw);
    throw SharedError::invalidParameter("Unknown engine type: " + engineRaw);
  }
  auto coordinator = engineCoordinator();
  if (!coordinator) {
    log().warning("resetEngineHealth: EngineCoordinator 未就绪");
    throw SharedError::xpcServiceUnavailable("Engine coordinator not ready");
  }
  co_await coordinator->resetEngineHealth(*engine);
  log().info(fmt::format("[{}] 健康指标已重置（通过 XPC）", engineRaw));
}

void Tympan::preloadLocalEngines(std::optional<std::vector<std::string>> engines, Done done) {
  markActivity();
  spawn(doPreloadLocalEngines(std::move(engines)), std::move(done));
}

awaitable<void> Tympan::doPreloadLocalEngines(std::optional<std::vector<std::string>> engines) {
  auto self = shared_from_this();
  auto coordinator = co_await readyCoordinator();
  if (!coordinator) {
    log().warning("⚠️ preloadLocalEngines: EngineCoordinator 未就绪");
    throw SharedError::xpcServiceUnavailable("Engine coordinator not ready");
  }
  std::optional<std::set<EngineType>> selection;
  if (engines) {
    selection.emplace();
    for (const auto& raw : *engines) {
      if (const auto engine = EngineTypes::fromRawValue(raw)) selection->insert(*engine);
    }
  }
  log().info("🔥 [ASR] 开始预加载本地引擎运行时 selected=" +
             (engines ? quotedListText(*engines) : quotedListText({"default"})));
  co_await coordinator->preloadLocalEngines(selection);
  log().info("✅ [ASR] 本地引擎运行时预加载完成");
}

void Tympan::setApiKeys(std::string keysJson, Done done) { spawn(doSetApiKeys(std::move(keysJson)), std::move(done)); }

awaitable<void> Tympan::doSetApiKeys(std::string keysJson) {
  std::map<std::string, std::string> keys;
  try {
    keys = CodableHelpers::decode<std::map<std::string, std::string>>(keysJson);
  } catch (const std::exception&) {
    // The decoder's own text can quote the bytes it stopped at, which may be part of a
    // key: neither the log nor the reply carries it.
    const SharedError reason = SharedError::decodingFailed("API keys: expected a JSON object of strings");
    log().error("setApiKeys 解码失败", reason);
    throw SharedError::invalidParameter("Failed to decode API keys: " + reason.errorDescription());
  }
  const std::size_t count = keys.size();
  GlobalAPIKeys::setGlobalAPIKeys(std::move(keys));
  log().info(fmt::format("已更新云端引擎 API Key，数量: {}", count));
  co_return;
}

void Tympan::sendFinalize(std::string streamId, std::string engineRaw, Done done) {
  markActivity();
  log().info(fmt::format("🔔 [Tympan] sendFinalize: streamId={}, engine={}", EngineCoordinator::shortId(streamId),
                         engineRaw));
  spawn(doSendFinalize(std::move(streamId), std::move(engineRaw)), std::move(done));
}

awaitable<void> Tympan::doSendFinalize(std::string streamId, std::string engineRaw) {
  auto self = shared_from_this();
  const std::string id8 = EngineCoordinator::shortId(streamId);
  const auto engine = EngineTypes::fromRawValue(engineRaw);
  if (!engine) {
    log().warning("⚠️ sendFinalize: 未知引擎类型 " + engineRaw);
    throw SharedError::invalidParameter("Unknown engine type: " + engineRaw);
  }
  auto coordinator = co_await readyCoordinator();
  if (!coordinator) {
    log().error("❌ sendFinalize: EngineCoordinator 未就绪");
    throw SharedError::xpcServiceUnavailable("Engine coordinator not ready");
  }
  std::exception_ptr failure;
  try {
    co_await coordinator->sendFinalize(streamId, *engine);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error("❌ sendFinalize 失败: " + describe(failure), failure);
    std::rethrow_exception(failure);
  }
  log().info(fmt::format("✅ [Tympan] sendFinalize 完成: streamId={}, engine={}", id8, engineRaw));
}

}  // namespace parlix
