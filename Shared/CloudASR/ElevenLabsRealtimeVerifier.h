// ElevenLabsRealtimeVerifier: checks an ElevenLabs API key by opening a realtime session
// and reading the provider's first message.
#pragma once

#include <optional>
#include <string>

#include "Shared/ASR/ElevenLabsRealtimeCodec.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// Stateless; any thread. Only the first message decides: "session_started" proves the
// key, anything else is mapped to a SharedError. No audio is sent, nothing is retried,
// and whatever happens the socket is closed with code 1000 before the call ends.
struct ElevenLabsRealtimeVerifier {
  // Runs on the caller's executor. Throws SharedError::xpcTimeout when no message comes
  // within the time-out, the socket's own NetError when the connection or its upgrade
  // fails first, the cancellation error when the caller is cancelled, or the SharedError
  // of evaluate() and of an unreadable message.
  static awaitable<void> verify(std::string apiKey, double timeoutSeconds);
  // nullopt when the message starts a session; otherwise the error it maps to.
  static std::optional<SharedError> evaluate(const ElevenLabsRealtimeMessage& message);
};

}  // namespace parlix
