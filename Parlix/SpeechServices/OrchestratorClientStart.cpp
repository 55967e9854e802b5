// Opening a stream: connect when needed, register the bridge lazily, send the request under
// its engine-dependent budget, and repair a broken path to Tympan once before sending the
// same bytes again.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Parlix/SpeechServices/OrchestratorClientSupport.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/StartStreamReq.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::xpc(); }

StartStreamReq makeRequest(const ASRStreamStartRequest& in) {
  StartStreamReq request;
  request.streamId = in.streamId;
  request.sampleRate = in.sampleRate;
  request.engineHint = in.engineHint;
  if (in.selectedEngines) {
    std::vector<std::string> raw;
    for (auto engine : *in.selectedEngines) raw.emplace_back(EngineTypes::rawValue(engine));
    request.selectedEngines = std::move(raw);
  }
  if (in.strategy) request.strategy = std::string(AggregationStrategies::rawValue(*in.strategy));
  request.aiEnhancement = in.aiEnhancement;
  request.language = in.language;
  request.engineConfigs = in.engineConfigs;
  request.asrAdvancedConfig = in.asrAdvancedConfig;
  return request;
}

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "nil"; }

// The error lines of a failed start, written where the reply arrived so that a reply that
// lost the race with its time-out is still logged.
void logStartFailure(const ErrorObject& error) {
  log().error("🚨 [startStream] XPC call failed with error:");
  log().error("  - Domain: " + error.domain);
  log().error(fmt::format("  - Code: {}", error.code));
  log().error("  - Description: " + error.localizedDescription);
  log().error("  - Localized failure reason: " + (error.failureReason.empty() ? "nil" : error.failureReason));
  log().error("  - Localized recovery suggestion: " +
              (error.recoverySuggestion.empty() ? "nil" : error.recoverySuggestion));
  // The user information of an error object holds its three texts, those present.
  std::vector<std::string> keys;
  if (!error.failureReason.empty()) keys.emplace_back("failureReason");
  if (!error.localizedDescription.empty()) keys.emplace_back("localizedDescription");
  if (!error.recoverySuggestion.empty()) keys.emplace_back("recoverySuggestion");
  std::sort(keys.begin(), keys.end());
  if (!keys.empty()) log().error("  - UserInfo keys: " + fmt::format("{}", fmt::join(keys, ",")));
  log().error("  - Underlying error present: false");
  if (error.domain == "Shared.SharedError") {
    log().error("  - This appears to be a serialized SharedError");
    log().error(fmt::format("  - Error code {} is NOT in SharedError's defined range (1001-9999)", error.code));
    log().error("  - This suggests the error occurred during XPC serialization/deserialization");
  }
}

}  // namespace

awaitable<void> OrchestratorClient::doStartStream(ASRStreamStartRequest in) {
  const std::string shortId = orchestrator_detail::shortId(in.streamId);
  log().info(fmt::format("startStream {} sr={} engine={} lang={}", shortId, in.sampleRate, in.engineHint.value_or("-"),
                         in.language.value_or("-")));
  if (in.engineConfigs) {
    if (auto it = in.engineConfigs->find("deepgram"); it != in.engineConfigs->end()) {
      const EngineStreamConfig& deepgram = it->second;
      // The key's length only: the key itself never reaches a log line.
      log().notice(fmt::format("[Deepgram] startStream config: model={}, language={}, endpoint={}, apiKeyLen={}",
                               orNil(deepgram.modelId), orNil(deepgram.language), orNil(deepgram.endpoint),
                               UnicodeText::characterCount(deepgram.apiKey)),
                   LogTier::p0);
    }
  }

  const bool cold = !controlPlaneReady();
  if (cold) {
    log().warning(fmt::format("🔄 [startStream] 连接不可用 (isConnected={}, proxy={})，尝试重连...", isConnected_,
                              proxy_ ? "ok" : "nil"));
    postEvent(in.streamId, "cold_asr_connect", true, false);
  }
  co_await doConnect(false, "startStream", false);
  if (!proxy_) {
    log().error("🔍 [startStream] 重连后 Proxy 仍为 nil!");
    throw ClientError::notConnected();
  }
  if (!isASRBridgeReady_) {
    log().warning("🔄 ASR bridge not ready, attempting lazy registration...");
    postEvent(in.streamId, "bridge_lazy_registration", cold, true);
    std::exception_ptr failure;
    try {
      co_await registerASRBridge(true, "startStream_lazy");
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      log().info("✅ ASR bridge lazily registered");
    } else {
      if (isCancellation(failure)) std::rethrow_exception(failure);
      log().error("❌ Lazy ASR bridge registration failed: " + describe(failure));
    }
  }

  const std::string requestData = CodableHelpers::encode(makeRequest(in));
  if (AppLogger::sample("xpc.start.detail", 20)) {
    log().debug(fmt::format("startStream detail {}: encoded={}B", shortId, requestData.size()));
  }

  std::exception_ptr failure;
  try {
    co_await sendStartStreamRequest(proxy_, requestData, in.streamId, shortId, in.engineHint, in.selectedEngines);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;

  const ErrorObject object = toErrorObject(failure);
  const auto strategy = startStreamRepairStrategy(object);
  if (!strategy || isCancellation(failure)) std::rethrow_exception(failure);
  log().warning(fmt::format(
      "⚠️ startStream control plane unavailable, repairing once for {} (strategy={}, domain={}, code={}, "
      "bridgeGeneration={}, desc={})",
      shortId, rawValue(*strategy), object.domain, object.code, asrBridgeGeneration_, object.localizedDescription));
  postEvent(in.streamId, "start_stream_repair_" + std::string(rawValue(*strategy)), cold, true);
  co_await repairStartStreamControlPlane(*strategy, shortId, in.streamId);
  if (!proxy_) throw ClientError::notConnected();
  co_await sendStartStreamRequest(proxy_, requestData, in.streamId, shortId, in.engineHint, in.selectedEngines);
}

awaitable<void> OrchestratorClient::sendStartStreamRequest(std::shared_ptr<OrchestratorProxy> proxy,
                                                           std::string requestData, std::string streamId,
                                                           std::string shortId, std::optional<std::string> engineHint,
                                                           std::optional<std::vector<EngineType>> selectedEngines) {
  const double budget = startStreamTimeoutBudget(engineHint, selectedEngines);
  log().debug(fmt::format("[startStream] timeout budget: {:.1f}s, engineHint={}", budget, engineHint.value_or("-")));
  if (pendingStarts_.count(streamId)) {
    throw SharedError::streamAlreadyExists("startStream already waiting for " + shortId);
  }
  auto box = std::make_shared<OnceBox<void>>();
  pendingStarts_.emplace(streamId, Pending<void>{box, makeTimeout(budget, [this, streamId] {
                                                   resumePendingStart(streamId, std::make_exception_ptr(
                                                                                    ClientError::connectionFailed(
                                                                                        "startStream timeout")));
                                                 })});
  proxy->startStream(dataFrom(requestData),
                     Reply<>([weak = weak_from_this(), queue = queue_, streamId, shortId](std::optional<ErrorObject> error) {
                       if (!weak.lock()) return;
                       if (error) {
                         logStartFailure(*error);
                         log().error("Failed to start stream " + streamId + ": " + error->localizedDescription);
                       } else {
                         log().info("Stream started: " + shortId);
                       }
                       queue.post([weak, streamId, error = std::move(error)] {
                         if (auto self = weak.lock()) self->handleStartReply(streamId, error);
                       });
                     }));
  co_await box->wait();
}

void OrchestratorClient::handleStartReply(const std::string& streamId, std::optional<ErrorObject> error) {
  if (!error) {
    resumePendingStart(streamId, nullptr);
    return;
  }
  if (error->domain == SharedError::kDomain && error->code == 1003) markASRBridgeUnavailable("startStream_error_1003");
  resumePendingStart(streamId, std::make_exception_ptr(RemoteError(*error)));
}

void OrchestratorClient::resumePendingStart(const std::string& streamId, std::exception_ptr error) {
  const auto it = pendingStarts_.find(streamId);
  if (it == pendingStarts_.end()) return;
  Pending<void> pending = std::move(it->second);
  pendingStarts_.erase(it);
  if (pending.timeout) pending.timeout->cancel();
  if (error) {
    pending.box->fail(std::move(error));
  } else {
    pending.box->resume();
  }
}

awaitable<void> OrchestratorClient::repairStartStreamControlPlane(StartStreamRepairStrategy strategy,
                                                                  std::string shortId, std::string streamId) {
  if (strategy == StartStreamRepairStrategy::fullReconnect) {
    tearDownConnection(false, false, true, true);
    co_await doConnect(true, "startStream_full_reconnect", false);
    log().info("🔄 startStream control plane repaired for " + shortId + " streamId=" + streamId);
    co_return;
  }
  markASRBridgeUnavailable("startStream_bridge_refresh");
  std::exception_ptr failure;
  try {
    co_await doConnect(false, "startStream_bridge_refresh", false);
    co_await registerASRBridge(true, "startStream_bridge_refresh");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log().info(fmt::format("🔄 startStream ASR bridge refreshed for {} (bridgeGeneration={}, streamId={})", shortId,
                           asrBridgeGeneration_, streamId));
    co_return;
  }
  if (isCancellation(failure)) std::rethrow_exception(failure);
  log().warning("⚠️ Bridge refresh failed for " + shortId + ", forcing full reconnect");
  tearDownConnection(false, false, true, true);
  co_await doConnect(true, "startStream_bridge_refresh_fallback", false);
  log().info("🔄 startStream control plane repaired for " + shortId + " streamId=" + streamId);
}

void OrchestratorClient::postEvent(const std::string& streamId, const std::string& event, bool cold,
                                   bool bridgeRepair) {
  options_.postControlPlaneEvent(StartStreamControlPlaneEvent{streamId, event, cold, bridgeRepair});
}

}  // namespace parlix
