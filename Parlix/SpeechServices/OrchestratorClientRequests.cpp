// The small requests over the current connection: keep-alive ping, engine warm-up, engine
// health reset and finalize. None retries; only the warm-up connects first.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Parlix/SpeechServices/OrchestratorClientSupport.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::xpc(); }

// Sends one request and waits for its reply. A reply that carries an error, or a
// connection that ends before the reply (the protocol sets these no time-out, so a
// broken link must end the wait), becomes serviceFailed after `failureLine` is logged.
template <class Send>
awaitable<void> request(Send send, std::string failureLine) {
  std::exception_ptr failure;
  try {
    co_await awaitReply<>(std::move(send));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  log().error(failureLine, failure);
  if (isCancellation(failure)) std::rethrow_exception(failure);
  throw ClientError::serviceFailed(describe(failure));
}

}  // namespace

awaitable<void> OrchestratorClient::doPing() {
  if (!proxy_) throw ClientError::notConnected();
  auto send = [proxy = proxy_](Reply<> reply) { proxy->pingWithReply(std::move(reply)); };
  co_await request(std::move(send), "❌ keepAlive ping failed");
}

awaitable<void> OrchestratorClient::doWarmup(std::optional<std::vector<EngineType>> selectedEngines) {
  co_await doConnect(false, "warmup", false);
  try {
    co_await registerASRBridge(false, "warmup");
  } catch (...) {
    // Each try was logged; the warm-up goes on without the bridge.
    if (isCancellation(std::current_exception())) throw;
  }
  if (!proxy_) throw ClientError::notConnected();
  std::optional<std::vector<std::string>> raw;
  if (selectedEngines) {
    raw.emplace();
    for (auto engine : *selectedEngines) raw->emplace_back(EngineTypes::rawValue(engine));
  }
  std::vector<std::string> quoted;
  for (const auto& id : raw.value_or(std::vector<std::string>{})) quoted.push_back("\"" + id + "\"");
  log().info(fmt::format("🔥 Warming up ASR engines selected=[{}]", fmt::join(quoted, ", ")));
  auto send = [proxy = proxy_, raw](Reply<> reply) { proxy->warmupEngines(raw, std::move(reply)); };
  co_await request(std::move(send), "❌ Engine warmup failed");
  log().info("✅ ASR engines warmed up successfully");
}

awaitable<void> OrchestratorClient::doResetEngineHealth(EngineType engine) {
  if (!proxy_) throw ClientError::notConnected();
  const std::string identifier(EngineTypes::rawValue(engine));
  log().info("🔄 Requesting engine health reset for: " + identifier);
  auto send = [proxy = proxy_, identifier](Reply<> reply) { proxy->resetEngineHealth(identifier, std::move(reply)); };
  std::string failureLine = "❌ resetEngineHealth failed for " + identifier;
  co_await request(std::move(send), std::move(failureLine));
  log().info("✅ resetEngineHealth succeeded for " + identifier);
}

awaitable<void> OrchestratorClient::doSendFinalize(std::string streamId, EngineType engine) {
  if (!proxy_) throw ClientError::notConnected();
  const std::string id8 = orchestrator_detail::shortId(streamId);
  const std::string identifier(EngineTypes::rawValue(engine));
  log().info("🔔 sendFinalize: streamId=" + id8 + ", engine=" + identifier);
  auto send = [proxy = proxy_, streamId, identifier](Reply<> reply) {
    proxy->sendFinalizeWithStreamId(streamId, identifier, std::move(reply));
  };
  std::string failureLine = "❌ sendFinalize failed for " + id8;
  co_await request(std::move(send), std::move(failureLine));
  log().info("✅ sendFinalize succeeded for " + id8);
}

}  // namespace parlix
