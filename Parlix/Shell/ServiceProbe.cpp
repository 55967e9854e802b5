// ServiceProbe: one cheap call per service on a worker thread, bounded in time.
#include "Parlix/Shell/ServiceProbe.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "Platform/IPC/ServiceLocation.h"
#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/RefinexProtocol.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix {
namespace {

using Answer = std::optional<ErrorObject>;  // nullopt: the service answered

// Sends the service's cheapest call; the answer arrives through `answer`.
void sendProbe(const std::shared_ptr<platform::Connection>& connection, std::string_view serviceName,
               std::shared_ptr<std::promise<Answer>> answer) {
  if (serviceName == kNexiloName) {
    OrchestratorProxy(connection).pingWithReply(Reply<>([answer](Answer error) { answer->set_value(std::move(error)); }));
  } else if (serviceName == kTympanName) {
    TympanProxy(connection).getStatusWithReply(Reply<std::optional<Data>>(
        [answer](std::optional<Data>, Answer error) { answer->set_value(std::move(error)); }));
  } else {
    RefinexProxy(connection).fetchLocalMLXRegisteredModelTypesWithReply(Reply<std::optional<Data>>(
        [answer](std::optional<Data>, Answer error) { answer->set_value(std::move(error)); }));
  }
}

// The whole check, blocking: connecting may launch the service, and the connection is
// always ended before it returns, so no link outlives the check (nor the app).
ServiceReach probeBlocking(const std::string& serviceName) {
  ServiceReach reach{serviceName, ServiceProbe::executableOf(serviceName), ServiceReach::State::unreachable, {}};
  std::error_code ec;
  if (reach.executable.empty() ||
      !std::filesystem::is_regular_file(platform::ServiceLocation::executableFolder() / reach.executable, ec)) {
    reach.state = ServiceReach::State::notInstalled;
    return reach;
  }
  try {
    const auto connection = connectToService(serviceName);
    auto answer = std::make_shared<std::promise<Answer>>();
    auto answered = answer->get_future();
    sendProbe(connection, serviceName, answer);
    if (answered.wait_for(std::chrono::milliseconds(ServiceProbe::kAnswerTimeoutMs)) != std::future_status::ready) {
      reach.detail = "no answer within " + std::to_string(ServiceProbe::kAnswerTimeoutMs / 1000) + " s";
    } else if (const auto error = answered.get()) {
      reach.detail = error->localizedDescription;
    } else {
      reach.state = ServiceReach::State::reached;
      if (const auto peer = connection->peer()) reach.detail = "pid " + std::to_string(peer->pid);
    }
    connection->invalidate();
  } catch (...) {
    reach.detail = describe(std::current_exception());
  }
  return reach;
}

}  // namespace

std::string ServiceProbe::executableOf(std::string_view serviceName) {
  for (const auto& entry : kServiceExecutables) {
    if (entry.serviceName == serviceName) return std::string(entry.executable);
  }
  return {};
}

std::vector<std::string_view> ServiceProbe::serviceNames() { return {kNexiloName, kTympanName, kRefinexName}; }

awaitable<ServiceReach> ServiceProbe::probe(std::string_view serviceName, asio::any_io_executor worker) {
  // g++ 12 destroys a capturing lambda written inside a co_await expression twice.
  auto check = [name = std::string(serviceName)] { return probeBlocking(name); };
  co_return co_await offload(worker, std::move(check));
}

std::string ServiceProbe::describe(const ServiceReach& reach) {
  const std::string who = reach.serviceName + " (" + reach.executable;
  switch (reach.state) {
    case ServiceReach::State::reached:
      return "Reached " + who + (reach.detail.empty() ? "" : ", " + reach.detail) + ")";
    case ServiceReach::State::notInstalled:
      return reach.serviceName + " is not installed (" + reach.executable + " missing)";
    case ServiceReach::State::unreachable:
      break;
  }
  return "Could not reach " + who + "): " + reach.detail;
}

}  // namespace parlix
