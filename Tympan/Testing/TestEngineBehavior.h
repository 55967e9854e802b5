// How one deterministic test engine behaves: delays, failures, availability. Read from
// JSON so the Tympan executable of a test build can be driven from a process test.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/EngineType.h"

namespace parlix {

// An error a test engine throws (or returns as a failed finalize status).
// kind: "unavailable" → SharedError::asrEngineUnavailable(message), "recognition" →
// asrRecognitionFailed(message), "auth" → asrEngineAuthFailed(<engine raw>, message),
// "streamNotFound" → streamNotFound(message), "plain" → an error that is no SharedError,
// whose text is the message.
struct TestEngineFailure {
  std::string kind = "recognition";
  std::string message = "test engine failure";

  std::exception_ptr make(EngineType engine) const;
  bool operator==(const TestEngineFailure&) const = default;
};

// A plain value; every field has a harmless default (no delay, no failure). JSON keys
// equal the field names; unknown keys are refused.
struct TestEngineBehavior {
  int64_t buildDelayMs = 0;
  int64_t startDelayMs = 0;
  int64_t processDelayMs = 0;
  int64_t finalizeDelayMs = 0;
  int64_t preloadDelayMs = 0;
  bool available = true;                          // what isAvailable answers
  std::optional<TestEngineFailure> failBuild{};     // the registry's builder throws
  std::optional<TestEngineFailure> failStart{};     // startSession throws
  std::optional<TestEngineFailure> failProcess{};   // processAudio throws from chunk failProcessFromChunk on
  int64_t failProcessFromChunk = 0;               // 0-based index of the stream's chunks
  std::optional<TestEngineFailure> failFinalize{};  // finalizeSession throws
  std::optional<TestEngineFailure> finalizeFailedStatus{};  // finalizeSession returns a failed status
  std::optional<std::string> finalizePartialReason{};       // ... or a partial one with this reason
  std::optional<TestEngineFailure> failPreload{};   // preloadRuntime throws
  std::optional<TestEngineFailure> failSendFinalize{};
  bool silent = false;                            // recognises nothing, ever
  bool keepsSessionOnCancel = false;              // a cancel is recorded but the session goes on

  bool operator==(const TestEngineBehavior&) const = default;
};

void to_json(nlohmann::json& j, const TestEngineFailure& f);
void from_json(const nlohmann::json& j, TestEngineFailure& f);
void to_json(nlohmann::json& j, const TestEngineBehavior& b);
void from_json(const nlohmann::json& j, TestEngineBehavior& b);

// The engine types a test build serves with test engines, each with its behaviour.
// JSON: an object keyed by engine identifier, {"deepgram": {}, "soniox": {"processDelayMs": 20}}.
struct TestEngineSettings {
  std::map<EngineType, TestEngineBehavior> engines;

  // Throws SharedError::decodingFailed for anything but such an object (unknown engine
  // identifiers included).
  static TestEngineSettings fromJson(std::string_view json);
  std::string toJson() const;
};

}  // namespace parlix
