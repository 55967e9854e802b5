// Connecting as the app and handing over Tympan's endpoint.
#include "tools/Support/AppClient.h"

#include <thread>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix::test {
namespace {

// A short-lived connection to Tympan by name, as the app opens to fetch the endpoint.
struct TympanSession {
  std::shared_ptr<TympanProxy> proxy = std::make_shared<TympanProxy>(connectToService(kTympanName));
  ~TympanSession() { proxy->connection()->invalidate(); }
};

}  // namespace

AppClient::AppClient() : nexilo_(std::make_shared<OrchestratorProxy>(connectToService(kNexiloName))) {}

AppClient::~AppClient() { disconnect(); }

void AppClient::disconnect() { nexilo_->connection()->invalidate(); }

void AppClient::registerTympanEndpoint() {
  std::optional<ErrorObject> lastError;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    TympanSession tympan;
    auto fetched = answerOf<std::optional<ListenerEndpoint>>(
        [&](Reply<std::optional<ListenerEndpoint>> r) { tympan.proxy->getListenerEndpointWithReply(std::move(r)); });
    if (fetched.error) {
      lastError = fetched.error;
    } else if (!fetched.answered || !fetched.value()) {
      lastError = SharedError::xpcConnectionFailed("ASR endpoint unavailable").nsError();
    } else {
      const ListenerEndpoint endpoint = *fetched.value();
      auto registered = answerOf<>([&](Reply<> r) { nexilo_->registerASREndpoint(endpoint, std::move(r)); });
      if (registered.answered && !registered.error) return;
      lastError = registered.error.value_or(SharedError::xpcTimeout().nsError());
    }
    if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
  }
  throw RemoteError(*lastError);
}

std::optional<pid_t> AppClient::nexiloPid() const {
  const auto peer = nexilo_->connection()->peer();
  if (!peer) return std::nullopt;
  return peer->pid;
}

std::optional<pid_t> AppClient::tympanPid() {
  TympanSession tympan;
  auto status = answerOf<std::optional<Data>>(
      [&](Reply<std::optional<Data>> r) { tympan.proxy->getStatusWithReply(std::move(r)); });
  if (!status.answered || status.error) return std::nullopt;
  const auto peer = tympan.proxy->connection()->peer();
  if (!peer) return std::nullopt;
  return peer->pid;
}

}  // namespace parlix::test
