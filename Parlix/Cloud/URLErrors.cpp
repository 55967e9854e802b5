// Mapping of the network layer's failures to URL-loading error codes.
#include "Parlix/Cloud/URLErrors.h"

namespace parlix {

int64_t URLErrors::code(platform::NetError::Code code) {
  using C = platform::NetError::Code;
  switch (code) {
    case C::timedOut: return URLErrorCode::timedOut;
    case C::cannotConnect: return URLErrorCode::cannotConnectToHost;
    case C::connectionLost: return URLErrorCode::networkConnectionLost;
    case C::cancelled: return cancelled;
    case C::invalidRequest:
    case C::insecureUrl: return badURL;
    case C::tlsFailed: return secureConnectionFailed;
    case C::tooLarge: return dataLengthExceedsMaximum;
    case C::handshakeRejected:
    case C::closedByPeer:
    case C::transferFailed: return unknown;
  }
  return unknown;
}

std::optional<int64_t> URLErrors::code(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const platform::NetError& net) {
    return code(net.code());
  } catch (...) {
    return std::nullopt;  // not a network-layer failure
  }
  return std::nullopt;
}

bool URLErrors::isConnectivityFailure(platform::NetError::Code code) {
  using C = platform::NetError::Code;
  return code == C::timedOut || code == C::cannotConnect || code == C::connectionLost;
}

}  // namespace parlix
