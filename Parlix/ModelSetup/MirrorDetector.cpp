// MirrorDetector: two concurrent HEAD probes and the 0.7 rule.
#include "Parlix/ModelSetup/MirrorDetector.h"

#include <fmt/format.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <chrono>

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

std::string ModelHubHosts::hubRoot() { return platform::EndpointPolicy::resolve(kHub, "https://huggingface.co"); }

std::string ModelHubHosts::mirrorRoot() { return platform::EndpointPolicy::resolve(kMirror, "https://hf-mirror.com"); }

awaitable<std::optional<double>> MirrorDetector::probeLatency(std::string address) {
  if (!platform::Url::parse(address)) co_return std::nullopt;
  platform::HttpRequest request;
  request.method = "HEAD";
  request.url = std::move(address);
  request.idleTimeout = std::chrono::seconds(5);
  request.totalTimeout = std::chrono::seconds(5);
  const auto start = std::chrono::steady_clock::now();
  try {
    const auto response = co_await http_.send(std::move(request));
    if (response.status() < 200 || response.status() > 399) co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

awaitable<bool> MirrorDetector::shouldUseMirror() {
  const auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, probeLatency(ModelHubHosts::hubRoot()), asio::deferred),
      asio::co_spawn(executor, probeLatency(ModelHubHosts::mirrorRoot()), asio::deferred));
  auto [order, hubError, hub, mirrorError, mirror] =
      co_await group.async_wait(asio::experimental::wait_for_all(), use_awaitable);
  co_return decide(hubError ? std::nullopt : hub, mirrorError ? std::nullopt : mirror);
}

bool MirrorDetector::decide(std::optional<double> hub, std::optional<double> mirror) {
  if (!hub && mirror) {
    AppLogger::app().info("[MirrorDetector] HF 官方源不可达，使用镜像");
    return true;
  }
  if (!hub && !mirror) {
    AppLogger::app().warning("[MirrorDetector] HF 源均不可达，默认使用镜像");
    return true;
  }
  if (!mirror) {
    AppLogger::app().info("[MirrorDetector] HF 镜像不可达，使用官方源");
    return false;
  }
  const bool useMirror = *mirror < 0.7 * *hub;
  AppLogger::app().info(fmt::format("[MirrorDetector] HF 测速: official={:.0f}ms, mirror={:.0f}ms, useMirror={}",
                                    *hub * 1000, *mirror * 1000, useMirror ? "true" : "false"));
  return useMirror;
}

}  // namespace parlix
