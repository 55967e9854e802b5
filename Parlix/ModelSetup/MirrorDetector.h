// Chooses between the model hub and its mirror before a download: one HEAD request to each,
// the mirror only when it is clearly faster or the hub does not answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Net/HttpClient.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// The two roots (HTTPS addresses of the host alone, no trailing slash). Each is a setting:
// test builds may point one at a loopback fake through its endpoint override.
struct ModelHubHosts {
  static constexpr std::string_view kHub = "model-hub";
  static constexpr std::string_view kMirror = "model-hub-mirror";
  static std::string hubRoot();
  static std::string mirrorRoot();
};

// No state; concurrent callers each run their own probes. Calls run on the caller's
// executor.
class MirrorDetector {
 public:
  explicit MirrorDetector(platform::HttpClient& http) : http_(http) {}

  // Measures both roots at once and decides; never fails.
  awaitable<bool> shouldUseMirror();
  // Seconds a HEAD request to `address` took (5 s at most), or nullopt when the address is
  // unusable or the answer was not 200 to 399.
  awaitable<std::optional<double>> probeLatency(std::string address);
  // The rule, with its log line: the mirror when the hub did not answer, or when the
  // mirror took strictly less than 0.7 times the hub's time.
  static bool decide(std::optional<double> hubSeconds, std::optional<double> mirrorSeconds);

 private:
  platform::HttpClient& http_;
};

}  // namespace parlix
