// ProtocolSupport: the admission check of incoming calls.
#include "Shared/Protocols/ProtocolSupport.h"

#include "Shared/Foundation/AppLogger.h"

namespace parlix::protocol_detail {

std::optional<SharedError> admissionError(const platform::MethodSpec* spec, const platform::IncomingCall& call) {
  if (!spec) return SharedError::invalidParameter("unknown method " + call.method);
  if (spec->oneWay != call.oneWay) {
    return SharedError::invalidParameter(call.method + (spec->oneWay ? " is one-way" : " expects a reply"));
  }
  if (!call.malformed.empty()) return SharedError::invalidParameter(call.method + ": " + call.malformed);
  if (auto problem = platform::checkShape(spec->arguments, call.arguments)) {
    return SharedError::invalidParameter(call.method + ": " + *problem);
  }
  if (spec->access == platform::Access::appOnly) {
    const auto peer = call.connection ? call.connection->peer() : std::nullopt;
    if (!peer || !peer->isApp) {
      AppLogger::xpc().warning("🚫 [XPC] Refused " + call.method + " from " +
                               (peer ? peer->describe() : std::string("an unknown peer")) +
                               ": accepted only from the Parlix app");
      return SharedError::invalidParameter(call.method + " is accepted only from the Parlix app");
    }
  }
  return std::nullopt;
}

}  // namespace parlix::protocol_detail
