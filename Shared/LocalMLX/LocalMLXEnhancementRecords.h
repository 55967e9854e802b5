// The JSON records that cross between the app and Refinex for rewriting: the enhancement
// request and response with their metrics, the prefill request and response, the prewarm
// request, the halt evidence, and the lifecycle event both processes log.
//
// Encoding rules (CodableHelpers): keys are the field names; absent optionals are left out;
// a missing or null key reads as absent (or as the field's default); unknown keys are
// ignored; a wrong JSON type, an integer outside its width or bad base64 fails the whole
// record; a non-finite floating value makes encoding fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// One rewrite to run on a local model. A value; any thread. The reasoning effort is held
// normalised for the model (LocalMLXReasoningEffort), so round trips never change it.
struct LocalMLXEnhancementXPCRequest {
  std::string requestID;
  std::string text;  // the transcript; the model sees it only inside userPrompt
  std::string model;
  int64_t timeoutMs = 0;
  std::string systemPrompt;
  std::string userPrompt;
  int64_t maxTokens = 0;
  bool hasMultimodalAttachments = false;
  std::string reasoningEffort = "none";
  std::optional<std::vector<uint8_t>> inputAudioWAV;  // a whole WAV file
  std::optional<std::string> prefillSessionID;

  LocalMLXEnhancementXPCRequest() = default;
  // The effort is `reasoningEffort` when given, else "think" or "none" by enableThinking,
  // then normalised for `model`. enableThinking has no other effect.
  LocalMLXEnhancementXPCRequest(std::string requestID, std::string text, std::string model, int64_t timeoutMs,
                                std::string systemPrompt, std::string userPrompt, int64_t maxTokens,
                                bool hasMultimodalAttachments, const std::optional<std::string>& reasoningEffort,
                                bool enableThinking, std::optional<std::vector<uint8_t>> inputAudioWAV,
                                std::optional<std::string> prefillSessionID);

  // The normalised effort is not "none"; written as the extra key "enableThinking".
  bool enableThinking() const;

  bool operator==(const LocalMLXEnhancementXPCRequest&) const = default;
};

// Memory of the service process at one moment. A value.
struct LocalMLXEnhancementXPCMemorySnapshot {
  int64_t rssMB = 0;
  std::optional<double> mlxActiveMB;
  std::optional<double> mlxCacheMB;
  std::optional<double> mlxPeakMB;

  bool operator==(const LocalMLXEnhancementXPCMemorySnapshot&) const = default;
};

// Measurements of one enhancement run; durations in whole milliseconds. A value.
struct LocalMLXEnhancementXPCMetrics {
  std::string model;
  int64_t inputChars = 0;
  int64_t systemPromptChars = 0;
  int64_t userPromptChars = 0;
  int64_t outputChars = 0;
  int64_t maxTokens = 0;
  int64_t loadMs = 0;
  int64_t promptMs = 0;
  int64_t prepareMs = 0;
  std::optional<int64_t> firstTokenMs;
  int64_t generateMs = 0;
  int64_t postProcessMs = 0;
  int64_t totalMs = 0;
  std::optional<int64_t> promptTokens;
  std::optional<int64_t> outputTokens;
  std::optional<double> promptTokensPerSecond;
  std::optional<double> decodeTokensPerSecond;
  std::optional<std::string> stopReason;
  LocalMLXEnhancementXPCMemorySnapshot memoryBefore;
  LocalMLXEnhancementXPCMemorySnapshot memoryAfter;
  std::optional<int64_t> cacheLimitMB;
  std::optional<double> idleUnloadSeconds;
  std::optional<std::string> inFlightStop;
  std::optional<std::string> backend;  // "llm" or "vlm"
  std::optional<bool> prefixCacheHit;
  std::optional<int64_t> prefixTokensReused;
  std::optional<std::string> prefixLayerSource;
  std::optional<int64_t> speculativeProposed;
  std::optional<int64_t> speculativeAccepted;
  std::optional<int64_t> prepTokenizeMs;
  std::optional<int64_t> prepSnapshotMs;
  std::optional<int64_t> snapCopyMs;

  bool operator==(const LocalMLXEnhancementXPCMetrics&) const = default;
};

struct LocalMLXEnhancementXPCResponse {
  std::string requestID;
  std::string rawText;
  LocalMLXEnhancementXPCMetrics metrics;

  bool operator==(const LocalMLXEnhancementXPCResponse&) const = default;
};

// A prompt prefix to compute ahead of the request that will reuse it. A value.
struct LocalMLXPrefillXPCRequest {
  std::string sessionID;  // carried prefills begin with "carry-"
  std::string model;
  std::string systemPrompt;
  std::string userPrefix;
  std::string reasoningEffort = "none";

  LocalMLXPrefillXPCRequest() = default;
  // The effort is settled as in the enhancement request.
  LocalMLXPrefillXPCRequest(std::string sessionID, std::string model, std::string systemPrompt, std::string userPrefix,
                            const std::optional<std::string>& reasoningEffort, bool enableThinking);

  bool enableThinking() const;

  bool operator==(const LocalMLXPrefillXPCRequest&) const = default;
};

// Every key written; every key may be missing on reading (0, 0, false).
struct LocalMLXPrefillXPCResponse {
  int64_t prefixTokens = 0;
  int64_t prefillMs = 0;
  bool accepted = false;  // a declined prefill is a normal reply

  bool operator==(const LocalMLXPrefillXPCResponse&) const = default;
};

struct LocalMLXEnhancementPrewarmXPCRequest {
  std::string model;
  std::string reason;
  bool preferMultimodalBackend = false;

  bool operator==(const LocalMLXEnhancementPrewarmXPCRequest&) const = default;
};

// The service's account of a halt that gave the processor to speech recognition.
struct LocalMLXHaltEvidenceXPC {
  int32_t pid = 0;
  bool hadActiveWork = false;
  bool drained = false;
  double haltConfirmedMs = 0;
  std::optional<double> synchronizeMs;  // present exactly when drained

  bool operator==(const LocalMLXHaltEvidenceXPC&) const = default;
};

// One step in the life of a local-model request, for the logs of both processes.
struct LocalMLXRequestLifecycleEvent {
  enum class Phase {
    attemptStarted,
    controlStarted,
    controlReady,
    xpcDispatched,
    responseReceived,
    operationExited,
    attemptSucceeded,
    attemptFailed,
    cancelRequested,
    cancelAcknowledged,
    cancelFailed,
    cancelSkippedASR,
    serviceEntered,
    serviceSucceeded,
    serviceFailed,
    runtimeEntered,
    runtimeExited,
    producerCreated,
    producerCompletedAfterSync,
  };

  std::string requestID;
  Phase phase = Phase::attemptStarted;
  uint64_t uptimeNanoseconds = 0;  // the machine's monotonic clock, comparable across processes

  LocalMLXRequestLifecycleEvent() = default;
  // Takes uptimeNanoseconds from the clock now.
  LocalMLXRequestLifecycleEvent(std::string requestID, Phase phase);

  // "[AI-ENH] local_lifecycle requestID=<id> phase=<raw> uptimeNs=<n> producerDrained=<…>".
  std::string logLine() const;

  bool operator==(const LocalMLXRequestLifecycleEvent&) const = default;
};

inline constexpr EnumTable<LocalMLXRequestLifecycleEvent::Phase, 19> kLocalMLXLifecyclePhaseTable{{{
    {LocalMLXRequestLifecycleEvent::Phase::attemptStarted, "attempt_started"},
    {LocalMLXRequestLifecycleEvent::Phase::controlStarted, "control_started"},
    {LocalMLXRequestLifecycleEvent::Phase::controlReady, "control_ready"},
    {LocalMLXRequestLifecycleEvent::Phase::xpcDispatched, "xpc_dispatched"},
    {LocalMLXRequestLifecycleEvent::Phase::responseReceived, "response_received"},
    {LocalMLXRequestLifecycleEvent::Phase::operationExited, "operation_exited"},
    {LocalMLXRequestLifecycleEvent::Phase::attemptSucceeded, "attempt_succeeded"},
    {LocalMLXRequestLifecycleEvent::Phase::attemptFailed, "attempt_failed"},
    {LocalMLXRequestLifecycleEvent::Phase::cancelRequested, "cancel_requested"},
    {LocalMLXRequestLifecycleEvent::Phase::cancelAcknowledged, "cancel_ack"},
    {LocalMLXRequestLifecycleEvent::Phase::cancelFailed, "cancel_failed"},
    {LocalMLXRequestLifecycleEvent::Phase::cancelSkippedASR, "cancel_skipped_asr"},
    {LocalMLXRequestLifecycleEvent::Phase::serviceEntered, "service_entered"},
    {LocalMLXRequestLifecycleEvent::Phase::serviceSucceeded, "service_succeeded"},
    {LocalMLXRequestLifecycleEvent::Phase::serviceFailed, "service_failed"},
    {LocalMLXRequestLifecycleEvent::Phase::runtimeEntered, "runtime_entered"},
    {LocalMLXRequestLifecycleEvent::Phase::runtimeExited, "runtime_exited"},
    {LocalMLXRequestLifecycleEvent::Phase::producerCreated, "producer_created"},
    {LocalMLXRequestLifecycleEvent::Phase::producerCompletedAfterSync, "producer_completed_after_sync"},
}}};

void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCRequest& r);
void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCRequest& r);
void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCMemorySnapshot& r);
void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCMemorySnapshot& r);
void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCMetrics& r);
void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCMetrics& r);
void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCResponse& r);
void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCResponse& r);
void to_json(nlohmann::json& j, const LocalMLXPrefillXPCRequest& r);
void from_json(const nlohmann::json& j, LocalMLXPrefillXPCRequest& r);
void to_json(nlohmann::json& j, const LocalMLXPrefillXPCResponse& r);
void from_json(const nlohmann::json& j, LocalMLXPrefillXPCResponse& r);
void to_json(nlohmann::json& j, const LocalMLXEnhancementPrewarmXPCRequest& r);
void from_json(const nlohmann::json& j, LocalMLXEnhancementPrewarmXPCRequest& r);
void to_json(nlohmann::json& j, const LocalMLXHaltEvidenceXPC& r);
void from_json(const nlohmann::json& j, LocalMLXHaltEvidenceXPC& r);
void to_json(nlohmann::json& j, const LocalMLXRequestLifecycleEvent& r);
void from_json(const nlohmann::json& j, LocalMLXRequestLifecycleEvent& r);

}  // namespace parlix
