// Whether the machine probably has a usable network path: background passes that would
// send one verification request per model ask first and skip themselves on "no".
#pragma once

#include <optional>
#include <string_view>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// Stateless; every call asks the system afresh. Any thread.
//
// The answer is a hint: a default route (IPv4 or IPv6) that is up and leads out of the
// machine means yes; route tables that say nothing usable mean no; when the system gives
// no answer at all the gate says yes, so a check is never skipped for want of knowledge.
class AIVerificationNetworkGate {
 public:
  static awaitable<bool> isNetworkLikelyReachable();

  // The decision over the kernel's route tables (/proc/net/route, /proc/net/ipv6_route);
  // nullopt when neither table was readable.
  static std::optional<bool> hasDefaultRoute(std::optional<std::string_view> ipv4Routes,
                                             std::optional<std::string_view> ipv6Routes);
};

}  // namespace parlix
