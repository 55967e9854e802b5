// ElevenLabsEndpoints: where the ElevenLabs realtime and HTTP services are reached.
#pragma once

#include <string>
#include <string_view>

#include "Shared/ASR/ElevenLabsRealtimeCodec.h"

namespace parlix {

// Stateless; any thread. Test builds may point either endpoint at a loopback server
// through the endpoint overrides "elevenlabs" (realtime) and "elevenlabs-api" (HTTP);
// shipped builds always use the provider's hosts.
struct ElevenLabsEndpoints {
  static constexpr std::string_view kRealtimeOverrideName = "elevenlabs";
  static constexpr std::string_view kApiOverrideName = "elevenlabs-api";
  static constexpr std::string_view kRealtimeBase = "wss://api.elevenlabs.io";
  static constexpr std::string_view kApiBase = "https://api.elevenlabs.io";
  static constexpr std::string_view kSubscriptionPath = "/v1/user/subscription";

  // The realtime URL of a query on the resolved realtime endpoint.
  static std::string realtimeURL(const ElevenLabsRealtimeQuery& query);
  // The subscription URL on the resolved HTTP endpoint.
  static std::string subscriptionURL();
};

}  // namespace parlix
