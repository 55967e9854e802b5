// ElevenLabsEndpoints: the provider's hosts, or the honoured test overrides.
#include "Shared/CloudASR/ElevenLabsEndpoints.h"

#include "Platform/Net/EndpointPolicy.h"

namespace parlix {

static_assert(ElevenLabsRealtimeCodec::realtimeEndpointURL.starts_with(ElevenLabsEndpoints::kRealtimeBase));

std::string ElevenLabsEndpoints::realtimeURL(const ElevenLabsRealtimeQuery& query) {
  const std::string url = ElevenLabsRealtimeCodec::makeRealtimeURL(query);
  return platform::EndpointPolicy::resolve(kRealtimeOverrideName, kRealtimeBase) + url.substr(kRealtimeBase.size());
}

std::string ElevenLabsEndpoints::subscriptionURL() {
  return platform::EndpointPolicy::resolve(kApiOverrideName, kApiBase) + std::string(kSubscriptionPath);
}

}  // namespace parlix
