// The Soniox engines' endpoint rules.
#include "Tympan/Soniox/SonioxEndpoints.h"

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/NetTypes.h"

namespace parlix {

std::string SonioxEndpoints::providerEndpoint() {
  return platform::EndpointPolicy::resolve(providerOverrideName, providerURL);
}

bool SonioxEndpoints::isAcceptedGatewayEndpoint(const platform::Url& url, std::string_view gatewayHost) {
  if (url.scheme() == "wss" && platform::equalsIgnoringCase(url.host(), gatewayHost)) return true;
  return platform::EndpointPolicy::overridesEnabled() && platform::EndpointPolicy::isLoopbackHost(url.host()) &&
         (url.scheme() == "ws" || url.scheme() == "wss");
}

}  // namespace parlix
