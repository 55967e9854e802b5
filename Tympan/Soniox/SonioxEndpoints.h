// Where the Soniox engines may connect: the provider's realtime endpoint and the hosts
// the maker's gateway may be reached on.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Net/Url.h"
#include "Shared/Cloud/ParlixCloudEndpoints.h"

namespace parlix {

// Stateless; any thread.
struct SonioxEndpoints {
  static constexpr std::string_view providerURL = "wss://stt-rt.soniox.com/transcribe-websocket";
  // The name under which a test build may point the provider engine at a loopback fake.
  static constexpr std::string_view providerOverrideName = "soniox";
  static constexpr std::string_view gatewayHost = kParlixCloudHost;

  // The provider endpoint, or its loopback override in a test build.
  static std::string providerEndpoint();
  // A gateway endpoint the per-session configuration may name: wss:// on `gatewayHost`,
  // or, in a test build only, ws:// or wss:// on a loopback host. The bearer key and the
  // device's signature go nowhere else.
  static bool isAcceptedGatewayEndpoint(const platform::Url& url, std::string_view gatewayHost);
};

}  // namespace parlix
