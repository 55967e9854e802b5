// Where the language-model and speech providers' API servers are, and which endpoints may
// receive a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Parlix/Settings/AIProvider.h"

namespace parlix {

// Stateless; any thread. Every host is resolved through the endpoint policy, so a test
// build can point a provider at a loopback fake (override name "ai-<provider raw value>",
// "asr-<engine>" for the speech hosts, "parlix-cloud" for the own cloud).
struct ProviderEndpoints {
  // "https://host" of a provider's public API server; empty for providers without one.
  static std::string apiHost(AIProvider provider);
  // The speech providers' API servers: "deepgram", "soniox", "elevenLabs".
  static std::string speechHost(std::string_view engine);
  // AIProviders::baseURL with its origin replaced by the resolved API host.
  static std::string defaultBaseURL(AIProvider provider);
  // The own cloud's API base, without a path.
  static std::string parlixCloudBaseURL();

  // A request carrying a key may go only over TLS, or in clear text to this machine.
  static bool isAllowedForKey(std::string_view url);
  // The URL without user information, query or fragment: what logs and messages may show.
  static std::string redactedURL(std::string_view url);
  // The message of a refused clear-text endpoint.
  static constexpr std::string_view kInsecureEndpointMessage = "API 地址须使用 HTTPS（本机地址除外）";
};

}  // namespace parlix
