// The orchestrator's part of the stop timeline: the moment it received a stream's last
// audio chunk, written into every result of that chunk's reply, and the report of a
// finalize that timed out.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Protocols/ProtocolTypes.h"

namespace parlix {

// Stateless; any thread.
class StopTimeline {
 public:
  static constexpr const char* kReceivedMetadataKey = "orchestrator_t6_received_epoch_ms";

  // PARLIX_STOP_TIMELINE_LOG is exactly "1", or the marker file stop-timeline/enabled
  // exists in the data folder. Read afresh on every call.
  static bool isLoggingEnabled();

  // Every result of the JSON array of AsrResult carries the receive time (milliseconds
  // since 1970). A time of 0 or less, or a payload that is not such an array, comes
  // back byte for byte.
  static Data stamp(const Data& payload, std::int64_t receivedAtMs);

  // The time-out of a finalize: SharedError::xpcTimeout, in any of its forms.
  static bool isFinalizeTimeoutError(std::exception_ptr error);
  static bool isFinalizeTimeoutError(const ErrorObject& error);

  // Info "ResultEvent: " + the asrFinalizeTimeout event's JSON.
  static void logFinalizeTimeoutEvent(const std::string& streamId, const std::optional<std::string>& engine,
                                      double seconds);
};

}  // namespace parlix
