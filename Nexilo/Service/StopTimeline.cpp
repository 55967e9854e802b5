// Stop-timeline switch, receive-time stamping and the finalize time-out event.
#include "Nexilo/Service/StopTimeline.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "Platform/Paths/Paths.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Wire/ResultEvent.h"

namespace parlix {

bool StopTimeline::isLoggingEnabled() {
  if (const char* value = std::getenv("PARLIX_STOP_TIMELINE_LOG"); value && std::string_view(value) == "1") {
    return true;
  }
  std::error_code ec;
  return std::filesystem::exists(platform::Paths::dataHome() / "stop-timeline" / "enabled", ec);
}

Data StopTimeline::stamp(const Data& payload, std::int64_t receivedAtMs) {
  if (receivedAtMs <= 0) return payload;
  std::vector<AsrResult> results;
  try {
    results = CodableHelpers::decode<std::vector<AsrResult>>(textOf(payload));
  } catch (const SharedError&) {
    return payload;
  }
  const AsrResult::Metadata entry = {{kReceivedMetadataKey, std::to_string(receivedAtMs)}};
  for (auto& result : results) result = result.mergingMetadata(entry);
  try {
    return dataFrom(CodableHelpers::encode(results));
  } catch (const SharedError&) {
    AppLogger::orchestrator().warning(
        "[stop-timeline] failed to re-encode AsrResult after t6 injection; falling back to original payload");
    return payload;
  }
}

bool StopTimeline::isFinalizeTimeoutError(std::exception_ptr error) {
  if (!error) return false;
  return isFinalizeTimeoutError(toErrorObject(error));
}

bool StopTimeline::isFinalizeTimeoutError(const ErrorObject& error) {
  const ErrorObject timeout = SharedError::xpcTimeout().nsError();
  return error.domain == timeout.domain && error.code == timeout.code;
}

void StopTimeline::logFinalizeTimeoutEvent(const std::string& streamId, const std::optional<std::string>& engine,
                                           double seconds) {
  ResultEvent event;
  event.stage = ResultEvent::Stage::asrFinalizeTimeout;
  event.streamId = streamId;
  event.engine = engine;
  event.textLength = 0;
  event.isFinal = false;
  event.isPromoted = false;
  event.durationMs = seconds * 1000.0;
  AppLogger::orchestrator().info("ResultEvent: " + event.jsonString());
}

}  // namespace parlix
