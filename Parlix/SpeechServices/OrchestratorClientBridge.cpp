// The speech bridge: fetching Tympan's anonymous endpoint over a short-lived connection and
// registering it with Nexilo, so that Nexilo can reach Tympan.
#include <fmt/format.h>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::xpc(); }

}  // namespace

awaitable<void> OrchestratorClient::registerASRBridge(bool force, std::string reason) {
  if (!force && isASRBridgeReady_) co_return;
  if (!proxy_) throw ClientError::notConnected();
  isASRBridgeReady_ = false;
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      ListenerEndpoint endpoint = co_await fetchASRListenerEndpoint();
      auto proxy = proxy_;
      if (!proxy) throw ClientError::notConnected();
      co_await registerASREndpoint(std::move(endpoint));
      // The connection may have been replaced while the registration was on its way: the
      // new one's Nexilo has not heard of the endpoint.
      if (proxy_ != proxy) throw ClientError::notConnected();
      isASRBridgeReady_ = true;
      ++asrBridgeGeneration_;
      log().info(fmt::format(
          "✅ ASR listener endpoint registered (reason={}, attempt={}, bridgeGeneration={}, controlGeneration={})",
          reason, attempt, asrBridgeGeneration_, connectionGeneration_));
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (isCancellation(failure)) std::rethrow_exception(failure);
    log().warning(fmt::format(
        "⚠️ ASR endpoint registration attempt {}/{} failed (reason={}, bridgeGeneration={}, controlGeneration={}): {}",
        attempt, kTries, reason, asrBridgeGeneration_, connectionGeneration_, describe(failure)));
    if (attempt == kTries) std::rethrow_exception(failure);
    co_await sleepFor(attempt * options_.retryStepSeconds);
  }
}

awaitable<ListenerEndpoint> OrchestratorClient::fetchASRListenerEndpoint() {
  log().info(fmt::format("🔍 Fetching ASR listener endpoint via serviceName (controlGeneration={}, bridgeGeneration={})",
                         connectionGeneration_, asrBridgeGeneration_));
  auto tympan = std::make_shared<TympanProxy>(options_.connectTympan());
  auto send = [tympan](Reply<std::optional<ListenerEndpoint>> reply) {
    tympan->getListenerEndpointWithReply(std::move(reply));
  };
  std::optional<ListenerEndpoint> endpoint;
  std::exception_ptr failure;
  try {
    endpoint = co_await withTimeout(options_.bridgeCallSeconds, awaitReply<std::optional<ListenerEndpoint>>(send));
  } catch (...) {
    failure = std::current_exception();
  }
  tympan->connection()->invalidate();
  if (failure) std::rethrow_exception(failure);
  if (!endpoint || !endpoint->isValid()) throw ClientError::connectionFailed("ASR endpoint unavailable");
  co_return std::move(*endpoint);
}

awaitable<void> OrchestratorClient::registerASREndpoint(ListenerEndpoint endpoint) {
  if (!proxy_) throw ClientError::notConnected();
  auto send = [proxy = proxy_, endpoint = std::move(endpoint)](Reply<> reply) {
    proxy->registerASREndpoint(endpoint, std::move(reply));
  };
  co_await withTimeout(options_.bridgeCallSeconds, awaitReply<>(send));
}

void OrchestratorClient::markASRBridgeUnavailable(const std::string& reason, bool logLine) {
  isASRBridgeReady_ = false;
  if (!logLine) return;
  log().warning(fmt::format(
      "🔴 ASR bridge marked unavailable — will re-register on next startStream (reason={}, bridgeGeneration={}, "
      "controlGeneration={})",
      reason, asrBridgeGeneration_, connectionGeneration_));
}

awaitable<bool> OrchestratorClient::doEnsureASRBridgeReady() {
  if (isASRBridgeReady_) co_return true;
  std::exception_ptr failure;
  try {
    co_await registerASRBridge(true, "force_registration");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  log().error("❌ ASR bridge 显式注册失败: " + describe(failure));
  co_return false;
}

}  // namespace parlix
