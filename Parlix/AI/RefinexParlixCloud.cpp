// The own cloud's steps of the chat transport: signing, and sending with one retry after
// a lost connection, a rejected key or a skewed clock.
#include <span>

#include "Parlix/AI/DefaultRefinex.h"
#include "Platform/Net/NetTypes.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

awaitable<void> DefaultRefinex::signParlixCloudRequest(platform::HttpRequest& request, const std::string& key,
                                                       const std::shared_ptr<RequestSigner>& signer) {
  const std::string timestamp = std::to_string(options_.clock->timestamp());
  request.headers.set("Authorization", "Bearer " + key);
  const auto* body = reinterpret_cast<const uint8_t*>(request.body.data());
  const std::string message =
      ParlixCloudSigning::signingMessage(request.method.empty() ? "GET" : request.method,
                                         ParlixCloudSigning::signingPath(request.url), timestamp,
                                         std::span<const uint8_t>(body, request.body.size()));
  if (!signer) throw std::runtime_error("Parlix Cloud device signer unavailable");
  const auto signature = co_await signer->sign(std::vector<uint8_t>(message.begin(), message.end()));
  request.headers.set("X-Parlix-Timestamp", timestamp);
  request.headers.set("X-Parlix-Signature", ParlixCloudSigning::base64url(signature));
}

awaitable<platform::HttpResponse> DefaultRefinex::sendParlixCloudRequest(platform::HttpRequest request, std::string key,
                                                                         std::shared_ptr<RequestSigner> signer) {
  std::optional<platform::HttpResponse> response;
  bool connectionLost = false;
  try {
    response = co_await http_->send(request);
  } catch (const platform::NetError& error) {
    if (error.code() != platform::NetError::Code::connectionLost) throw;
    connectionLost = true;
  }
  if (connectionLost) {
    AppLogger::app().notice("[AI-ENH] parlix_cloud connection lost, retrying once");
    co_await signParlixCloudRequest(request, key, signer);
    response = co_await http_->send(request);
  }
  if (response->status() != 401) co_return std::move(*response);
  const auto code = response->head.headers.value("X-Parlix-Error");
  if (code == "invalid_api_key") {
    const auto renewed = co_await options_.parlixCloudResign(key);
    if (!renewed) co_return std::move(*response);
    AppLogger::app().notice("[AI-ENH] parlix_cloud resigned after invalid_api_key, retrying once");
    co_await signParlixCloudRequest(request, *renewed, signer);
    co_return co_await http_->send(std::move(request));
  }
  if (code == "clock_skew") {
    if (!options_.clock->adjust(response->head)) co_return std::move(*response);
    co_await signParlixCloudRequest(request, key, signer);
    co_return co_await http_->send(std::move(request));
  }
  co_return std::move(*response);
}

}  // namespace parlix
