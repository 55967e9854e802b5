// ProtocolSupport: the admission check of incoming calls.
#include "Shared/Protocols/ProtocolSupport.h"

#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

thread_local const platform::Connection* tlsCallingConnection = nullptr;

}  // namespace

const platform::Connection* callingConnection() { return tlsCallingConnection; }

namespace protocol_detail {

CallingConnectionScope::CallingConnectionScope(const platform::Connection* connection)
    : previous_(std::exchange(tlsCallingConnection, connection)) {}

CallingConnectionScope::~CallingConnectionScope() { tlsCallingConnection = previous_; }

std::optional<SharedError> admissionError(const platform::MethodSpec* spec, const platform::IncomingCall& call) {
  // Texts are built only for a refusal: the check runs on every call.
  const auto method = [&] { return std::string(call.method); };
  if (!spec) return SharedError::invalidParameter("unknown method " + method());
  if (spec->oneWay != call.oneWay) {
    return SharedError::invalidParameter(method() + (spec->oneWay ? " is one-way" : " expects a reply"));
  }
  if (!call.malformed.empty()) return SharedError::invalidParameter(method() + ": " + call.malformed);
  if (auto problem = platform::checkShape(spec->arguments, call.arguments)) {
    return SharedError::invalidParameter(method() + ": " + *problem);
  }
  if (spec->access == platform::Access::appOnly) {
    const auto peer = call.connection ? call.connection->peer() : std::nullopt;
    if (!peer || !peer->isApp) {
      AppLogger::xpc().warning("🚫 [XPC] Refused " + method() + " from " +
                               (peer ? peer->describe() : std::string("an unknown peer")) +
                               ": accepted only from the Parlix app");
      return SharedError::invalidParameter(method() + " is accepted only from the Parlix app");
    }
  }
  return std::nullopt;
}

}  // namespace protocol_detail
}  // namespace parlix
