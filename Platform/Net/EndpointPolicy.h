// EndpointPolicy: the one place that decides where a test may redirect a cloud endpoint
// and which connections may go without TLS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Net/Url.h"

namespace parlix::platform {

// Stateless apart from the process's override table. Any thread.
//
// An endpoint override is honoured only in test builds (CMake option PARLIX_TEST_BUILD)
// and only when it points at a loopback host, so a shipped program always talks to the
// real service over TLS and a test can never send a key anywhere but to this machine.
class EndpointPolicy {
 public:
  // True in test builds.
  static bool overridesEnabled();
  // 127.0.0.0/8, ::1 and "localhost" (any letter case, with or without a final dot).
  static bool isLoopbackHost(std::string_view host);

  // Sets the override of `name` for this process, or removes it with nullopt. Returns
  // false, and changes nothing, when overrides are disabled or `url` does not parse
  // with a loopback host.
  static bool setOverride(std::string_view name, std::optional<std::string> url);
  // The honoured override of `name`: the one set in this process, else the environment
  // variable PARLIX_TEST_ENDPOINT_<NAME> (upper-cased, other characters as '_').
  static std::optional<std::string> override(std::string_view name);
  // override(name), else `defaultUrl`.
  static std::string resolve(std::string_view name, std::string_view defaultUrl);
  // The environment variable that overrides `name` (test builds only).
  static std::string environmentVariable(std::string_view name);

  // wss://, or ws:// to a loopback host: cleartext WebSocket connections are allowed only
  // on this machine; everything else goes over TLS with full verification.
  static bool isAllowedWebSocketUrl(const Url& url);
};

}  // namespace parlix::platform
