// The URL-loading error codes of the network layer's failures, as the app's error
// classification and logs name them.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "Platform/Net/NetTypes.h"
#include "Shared/Foundation/ErrorObject.h"

namespace parlix {

// Stateless; any thread.
struct URLErrors {
  static constexpr int64_t cancelled = -999;
  static constexpr int64_t badURL = -1000;
  static constexpr int64_t secureConnectionFailed = -1200;
  static constexpr int64_t dataLengthExceedsMaximum = -1103;
  static constexpr int64_t unknown = -1;

  static int64_t code(platform::NetError::Code code);
  // The code of a NetError carried by `error`; nullopt for any other error.
  static std::optional<int64_t> code(std::exception_ptr error);
  // Whether the failure means the network or the server could not be reached right now
  // (time-out, cannot connect, connection lost).
  static bool isConnectivityFailure(platform::NetError::Code code);
};

}  // namespace parlix
