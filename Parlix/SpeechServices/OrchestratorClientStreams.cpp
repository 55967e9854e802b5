// The calls that follow a stream start: audio pushes with their per-push budgets and result
// log, the stop, and the routing of a final text.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Parlix/SpeechServices/OrchestratorClientSupport.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::xpc(); }

using orchestrator_detail::shortId;

// Equal texts give equal keys within one run; that is all the result log needs.
std::string resultKey(const AsrResult& result) {
  const bool final = result.isPartial.has_value() && !*result.isPartial;
  return fmt::format("{}|{}", final ? "FINAL" : "partial", std::hash<std::string>{}(result.text));
}

bool isFinal(const AsrResult& result) { return result.isPartial.has_value() && !*result.isPartial; }

std::string userInfoKeys(const ErrorObject& error) {
  std::vector<std::string> keys;
  if (!error.failureReason.empty()) keys.emplace_back("failureReason");
  if (!error.localizedDescription.empty()) keys.emplace_back("localizedDescription");
  if (!error.recoverySuggestion.empty()) keys.emplace_back("recoverySuggestion");
  return fmt::format("{}", fmt::join(keys, ","));
}

}  // namespace

awaitable<std::vector<AsrResult>> OrchestratorClient::doPushAudio(std::string streamId, Data pcmData, bool last,
                                                                  std::optional<int64_t> remainingMs) {
  if (!proxy_) {
    log().error("❌ pushAudio called but proxy is nil");
    throw ClientError::notConnected();
  }
  const uint64_t id = ++nextRequestId_;
  auto box = std::make_shared<OnceBox<std::vector<AsrResult>>>();
  pendingPushes_.emplace(id, Pending<std::vector<AsrResult>>{box, makeTimeout(pushTimeout(remainingMs), [this, id] {
                                                               resumePendingPush(
                                                                   id, {},
                                                                   std::make_exception_ptr(
                                                                       ClientError::connectionFailed("pushAudio timeout")));
                                                             })});
  const auto sentBytes = static_cast<int64_t>(pcmData.size());
  auto onReply = [weak = weak_from_this(), queue = queue_, id, streamId, sentBytes, last](
                     std::optional<Data> data, std::optional<ErrorObject> error) mutable {
    queue.post([weak, id, streamId = std::move(streamId), sentBytes, last,
                reply = PushReply{std::move(data), std::move(error)}]() mutable {
      if (auto self = weak.lock()) self->handlePushReply(id, streamId, sentBytes, last, std::move(reply));
    });
  };
  proxy_->pushAudioRaw(std::move(streamId), std::move(pcmData), last, remainingMs.value_or(-1),
                       Reply<std::optional<Data>>(std::move(onReply)));
  co_return co_await box->wait();
}

void OrchestratorClient::handlePushReply(uint64_t id, const std::string& streamId, int64_t sentBytes, bool last,
                                         PushReply reply) {
  const std::string id8 = shortId(streamId);
  if (reply.error) {
    log().error(fmt::format("❌ XPC pushAudio failed for {} domain={} code={} desc={}", id8, reply.error->domain,
                            reply.error->code, reply.error->localizedDescription));
    log().error("UserInfo keys: " + userInfoKeys(*reply.error));
    resumePendingPush(id, {},
                      std::make_exception_ptr(ClientError::serviceFailed(reply.error->localizedDescription)));
    return;
  }
  if (!reply.data) {
    log().error("❌ XPC pushAudio returned nil response for " + id8);
    resumePendingPush(id, {}, std::make_exception_ptr(ClientError::invalidResponse()));
    return;
  }
  const Data& data = *reply.data;
  recordPushStats(streamId, sentBytes, static_cast<int64_t>(data.size()));
  // An empty JSON array, or less: nothing to decode or log.
  if (data.size() < 3) {
    if (last) logPushSummary(streamId);
    resumePendingPush(id, {}, nullptr);
    return;
  }
  std::vector<AsrResult> results;
  try {
    results = CodableHelpers::decode<std::vector<AsrResult>>(textOf(data));
  } catch (const std::exception& e) {
    log().error("❌ Failed to decode ASR results for " + id8, e);
    resumePendingPush(id, {}, std::make_exception_ptr(ClientError::invalidResponse()));
    return;
  }
  logResults(streamId, results);
  if (last) logPushSummary(streamId);
  resumePendingPush(id, std::move(results), nullptr);
}

void OrchestratorClient::resumePendingPush(uint64_t id, std::vector<AsrResult> results, std::exception_ptr error) {
  const auto it = pendingPushes_.find(id);
  if (it == pendingPushes_.end()) return;
  auto pending = std::move(it->second);
  pendingPushes_.erase(it);
  if (pending.timeout) pending.timeout->cancel();
  if (error) {
    pending.box->fail(std::move(error));
  } else {
    pending.box->resume(std::move(results));
  }
}

void OrchestratorClient::recordPushStats(const std::string& streamId, int64_t sentBytes, int64_t respBytes) {
  PushStats& stats = pushStats_[streamId];
  stats.chunkCount += 1;
  stats.sentBytes += sentBytes;
  stats.respBytes += respBytes;
}

void OrchestratorClient::logPushSummary(const std::string& streamId) {
  const auto it = pushStats_.find(streamId);
  if (it == pushStats_.end()) return;
  const PushStats stats = it->second;
  pushStats_.erase(it);
  const int64_t average = stats.chunkCount > 0 ? stats.respBytes / stats.chunkCount : 0;
  log().info(fmt::format("pushAudio summary [{}]: chunks={}, sent={}B, resp={}B (avg={}B)", shortId(streamId),
                         stats.chunkCount, stats.sentBytes, stats.respBytes, average));
}

void OrchestratorClient::logResults(const std::string& streamId, const std::vector<AsrResult>& results) {
  ResultLogState& state = resultLogState_[streamId];
  if (results.empty()) {
    state.emptyCount += 1;
    return;
  }
  const auto firstFinal = std::find_if(results.begin(), results.end(), isFinal);
  if (firstFinal != results.end()) {
    const std::string key = resultKey(*firstFinal);
    if (key != state.lastFinalHash) {
      log().info(fmt::format("✅ Received final ASR results for {} (count={})", shortId(streamId), results.size()));
      state.lastFinalHash = key;
    }
  }
  for (const auto& result : results) {
    const std::string key = resultKey(result);
    if (!isFinal(result) && key != state.lastPartialHash) state.lastPartialHash = key;
  }
  state.emptyCount = 0;
}

void OrchestratorClient::cleanupStreamState(const std::string& streamId) {
  resultLogState_.erase(streamId);
  pushStats_.erase(streamId);
}

awaitable<void> OrchestratorClient::doStopStream(std::string streamId) {
  if (!proxy_) throw ClientError::notConnected();
  auto send = [proxy = proxy_, streamId](Reply<> reply) { proxy->stopStream(streamId, std::move(reply)); };
  std::exception_ptr failure;
  try {
    co_await withTimeout(options_.stopTimeoutSeconds, awaitReply<>(send));
  } catch (...) {
    failure = std::current_exception();
  }
  cleanupStreamState(streamId);
  if (!failure) {
    log().info("Stream stopped: " + streamId);
    co_return;
  }
  log().error("Failed to stop stream " + streamId, failure);
  try {
    std::rethrow_exception(failure);
  } catch (const RemoteError& e) {
    throw ClientError::serviceFailed(e.what());
  } catch (const SharedError& e) {
    if (e.errorCase() == SharedError::Case::xpcTimeout) throw ClientError::connectionFailed("stopStream timeout");
    throw;
  }
}

awaitable<RouteResp> OrchestratorClient::doRoute(std::string streamId, std::string text) {
  if (!proxy_) throw ClientError::notConnected();
  const std::string request = CodableHelpers::encode(RouteReq{std::move(text)});
  const uint64_t id = ++nextRequestId_;
  auto box = std::make_shared<OnceBox<RouteResp>>();
  pendingRoutes_.emplace(id, Pending<RouteResp>{box, makeTimeout(options_.routeTimeoutSeconds, [this, id] {
                                                  resumePendingRoute(id, std::nullopt,
                                                                     std::make_exception_ptr(
                                                                         ClientError::connectionFailed("route timeout")));
                                                })});
  auto onReply = [weak = weak_from_this(), queue = queue_, id, streamId](std::optional<Data> data,
                                                                         std::optional<ErrorObject> error) mutable {
    queue.post([weak, id, streamId = std::move(streamId), reply = PushReply{std::move(data), std::move(error)}]() mutable {
      if (auto self = weak.lock()) self->handleRouteReply(id, streamId, std::move(reply));
    });
  };
  proxy_->route(dataFrom(request), Reply<std::optional<Data>>(std::move(onReply)));
  co_return co_await box->wait();
}

void OrchestratorClient::handleRouteReply(uint64_t id, const std::string& streamId, PushReply reply) {
  if (reply.error) {
    log().error("Failed to route for " + streamId + ": " + reply.error->localizedDescription);
    resumePendingRoute(id, std::nullopt,
                       std::make_exception_ptr(ClientError::serviceFailed(reply.error->localizedDescription)));
    return;
  }
  if (!reply.data) {
    log().error("Received nil routing response for " + streamId);
    resumePendingRoute(id, std::nullopt, std::make_exception_ptr(ClientError::invalidResponse()));
    return;
  }
  RouteResp response;
  try {
    response = CodableHelpers::decode<RouteResp>(textOf(*reply.data));
  } catch (const std::exception& e) {
    log().error("Failed to decode route response", e);
    resumePendingRoute(id, std::nullopt, std::make_exception_ptr(ClientError::invalidResponse()));
    return;
  }
  log().info(fmt::format("Route completed for {}: {}", streamId, RouteResp::rawValue(response.action)));
  resumePendingRoute(id, response, nullptr);
}

void OrchestratorClient::resumePendingRoute(uint64_t id, std::optional<RouteResp> response, std::exception_ptr error) {
  const auto it = pendingRoutes_.find(id);
  if (it == pendingRoutes_.end()) return;
  auto pending = std::move(it->second);
  pendingRoutes_.erase(it);
  if (pending.timeout) pending.timeout->cancel();
  if (error) {
    pending.box->fail(std::move(error));
  } else {
    pending.box->resume(std::move(*response));
  }
}

}  // namespace parlix
