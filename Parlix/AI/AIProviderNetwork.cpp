// The shared executor and HTTP client of the language-model requests.
#include "Parlix/AI/AIProviderNetwork.h"

#include <mutex>
#include <optional>
#include <stdexcept>

namespace parlix {
namespace {

std::mutex gMutex;
std::optional<asio::any_io_executor> gExecutor;
std::shared_ptr<platform::HttpClient> gClient;

}  // namespace

void AIProviderNetwork::install(asio::any_io_executor executor) {
  std::lock_guard lock(gMutex);
  gExecutor = std::move(executor);
}

asio::any_io_executor AIProviderNetwork::executor() {
  std::lock_guard lock(gMutex);
  if (!gExecutor) throw std::logic_error("AIProviderNetwork: no executor installed");
  return *gExecutor;
}

std::shared_ptr<platform::HttpClient> AIProviderNetwork::httpClient() {
  std::lock_guard lock(gMutex);
  if (!gClient) {
    if (!gExecutor) throw std::logic_error("AIProviderNetwork: no executor installed");
    gClient = std::make_shared<platform::HttpClient>(*gExecutor);
  }
  return gClient;
}

}  // namespace parlix
