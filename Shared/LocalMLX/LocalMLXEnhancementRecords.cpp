// JSON of the enhancement, prefill, prewarm and halt records, and the lifecycle log line.
#include "Shared/LocalMLX/LocalMLXEnhancementRecords.h"

#include <time.h>

#include <nlohmann/json.hpp>

#include "Shared/LocalMLX/LocalMLXReasoningEffort.h"
#include "Shared/LocalMLX/LocalMLXRecordCoding.h"

namespace parlix {
namespace {

using namespace record_coding;

std::string settledEffort(const std::optional<std::string>& effort, bool enableThinking, const std::string& model) {
  return LocalMLXReasoningEffort::normalized(effort ? *effort : std::string(enableThinking ? "think" : "none"), model);
}

uint64_t uptimeNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

LocalMLXEnhancementXPCRequest::LocalMLXEnhancementXPCRequest(
    std::string requestID, std::string text, std::string model, int64_t timeoutMs, std::string systemPrompt,
    std::string userPrompt, int64_t maxTokens, bool hasMultimodalAttachments,
    const std::optional<std::string>& reasoningEffort, bool enableThinking,
    std::optional<std::vector<uint8_t>> inputAudioWAV, std::optional<std::string> prefillSessionID)
    : requestID(std::move(requestID)),
      text(std::move(text)),
      model(std::move(model)),
      timeoutMs(timeoutMs),
      systemPrompt(std::move(systemPrompt)),
      userPrompt(std::move(userPrompt)),
      maxTokens(maxTokens),
      hasMultimodalAttachments(hasMultimodalAttachments),
      reasoningEffort(settledEffort(reasoningEffort, enableThinking, this->model)),
      inputAudioWAV(std::move(inputAudioWAV)),
      prefillSessionID(std::move(prefillSessionID)) {}

bool LocalMLXEnhancementXPCRequest::enableThinking() const {
  return LocalMLXReasoningEffort::enablesThinking(reasoningEffort, model);
}

LocalMLXPrefillXPCRequest::LocalMLXPrefillXPCRequest(std::string sessionID, std::string model, std::string systemPrompt,
                                                     std::string userPrefix,
                                                     const std::optional<std::string>& reasoningEffort,
                                                     bool enableThinking)
    : sessionID(std::move(sessionID)),
      model(std::move(model)),
      systemPrompt(std::move(systemPrompt)),
      userPrefix(std::move(userPrefix)),
      reasoningEffort(settledEffort(reasoningEffort, enableThinking, this->model)) {}

bool LocalMLXPrefillXPCRequest::enableThinking() const {
  return LocalMLXReasoningEffort::enablesThinking(reasoningEffort, model);
}

LocalMLXRequestLifecycleEvent::LocalMLXRequestLifecycleEvent(std::string requestID, Phase phase)
    : requestID(std::move(requestID)), phase(phase), uptimeNanoseconds(parlix::uptimeNanoseconds()) {}

std::string LocalMLXRequestLifecycleEvent::logLine() const {
  return "[AI-ENH] local_lifecycle requestID=" + requestID + " phase=" +
         std::string(kLocalMLXLifecyclePhaseTable.raw(phase)) + " uptimeNs=" + std::to_string(uptimeNanoseconds) +
         " producerDrained=" + (phase == Phase::producerCompletedAfterSync ? "confirmed_after_sync" : "unknown");
}

void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCRequest& r) {
  j = {{"requestID", r.requestID},   {"text", r.text},
       {"model", r.model},           {"timeoutMs", r.timeoutMs},
       {"systemPrompt", r.systemPrompt}, {"userPrompt", r.userPrompt},
       {"maxTokens", r.maxTokens},   {"hasMultimodalAttachments", r.hasMultimodalAttachments},
       {"reasoningEffort", r.reasoningEffort}, {"enableThinking", r.enableThinking()}};
  putOptionalBytes(j, "inputAudioWAV", r.inputAudioWAV);
  putOptional(j, "prefillSessionID", r.prefillSessionID);
}

void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCRequest& r) {
  r = LocalMLXEnhancementXPCRequest(
      requiredField<std::string>(j, "requestID"), requiredField<std::string>(j, "text"),
      requiredField<std::string>(j, "model"), requiredField<int64_t>(j, "timeoutMs"),
      requiredField<std::string>(j, "systemPrompt"), requiredField<std::string>(j, "userPrompt"),
      requiredField<int64_t>(j, "maxTokens"), fieldOr<bool>(j, "hasMultimodalAttachments", false),
      optionalField<std::string>(j, "reasoningEffort"), fieldOr<bool>(j, "enableThinking", false),
      optionalBytes(j, "inputAudioWAV"), optionalField<std::string>(j, "prefillSessionID"));
}

void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCMemorySnapshot& r) {
  j = {{"rssMB", r.rssMB}};
  putOptionalFinite(j, "mlxActiveMB", r.mlxActiveMB);
  putOptionalFinite(j, "mlxCacheMB", r.mlxCacheMB);
  putOptionalFinite(j, "mlxPeakMB", r.mlxPeakMB);
}

void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCMemorySnapshot& r) {
  r.rssMB = requiredField<int64_t>(j, "rssMB");
  r.mlxActiveMB = optionalField<double>(j, "mlxActiveMB");
  r.mlxCacheMB = optionalField<double>(j, "mlxCacheMB");
  r.mlxPeakMB = optionalField<double>(j, "mlxPeakMB");
}

void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCMetrics& r) {
  j = {{"model", r.model},
       {"inputChars", r.inputChars},
       {"systemPromptChars", r.systemPromptChars},
       {"userPromptChars", r.userPromptChars},
       {"outputChars", r.outputChars},
       {"maxTokens", r.maxTokens},
       {"loadMs", r.loadMs},
       {"promptMs", r.promptMs},
       {"prepareMs", r.prepareMs},
       {"generateMs", r.generateMs},
       {"postProcessMs", r.postProcessMs},
       {"totalMs", r.totalMs},
       {"memoryBefore", r.memoryBefore},
       {"memoryAfter", r.memoryAfter}};
  putOptional(j, "firstTokenMs", r.firstTokenMs);
  putOptional(j, "promptTokens", r.promptTokens);
  putOptional(j, "outputTokens", r.outputTokens);
  putOptionalFinite(j, "promptTokensPerSecond", r.promptTokensPerSecond);
  putOptionalFinite(j, "decodeTokensPerSecond", r.decodeTokensPerSecond);
  putOptional(j, "stopReason", r.stopReason);
  putOptional(j, "cacheLimitMB", r.cacheLimitMB);
  putOptionalFinite(j, "idleUnloadSeconds", r.idleUnloadSeconds);
  putOptional(j, "inFlightStop", r.inFlightStop);
  putOptional(j, "backend", r.backend);
  putOptional(j, "prefixCacheHit", r.prefixCacheHit);
  putOptional(j, "prefixTokensReused", r.prefixTokensReused);
  putOptional(j, "prefixLayerSource", r.prefixLayerSource);
  putOptional(j, "speculativeProposed", r.speculativeProposed);
  putOptional(j, "speculativeAccepted", r.speculativeAccepted);
  putOptional(j, "prepTokenizeMs", r.prepTokenizeMs);
  putOptional(j, "prepSnapshotMs", r.prepSnapshotMs);
  putOptional(j, "snapCopyMs", r.snapCopyMs);
}

void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCMetrics& r) {
  r.model = requiredField<std::string>(j, "model");
  r.inputChars = requiredField<int64_t>(j, "inputChars");
  r.systemPromptChars = requiredField<int64_t>(j, "systemPromptChars");
  r.userPromptChars = requiredField<int64_t>(j, "userPromptChars");
  r.outputChars = requiredField<int64_t>(j, "outputChars");
  r.maxTokens = requiredField<int64_t>(j, "maxTokens");
  r.loadMs = requiredField<int64_t>(j, "loadMs");
  r.promptMs = requiredField<int64_t>(j, "promptMs");
  r.prepareMs = requiredField<int64_t>(j, "prepareMs");
  r.firstTokenMs = optionalField<int64_t>(j, "firstTokenMs");
  r.generateMs = requiredField<int64_t>(j, "generateMs");
  r.postProcessMs = requiredField<int64_t>(j, "postProcessMs");
  r.totalMs = requiredField<int64_t>(j, "totalMs");
  r.promptTokens = optionalField<int64_t>(j, "promptTokens");
  r.outputTokens = optionalField<int64_t>(j, "outputTokens");
  r.promptTokensPerSecond = optionalField<double>(j, "promptTokensPerSecond");
  r.decodeTokensPerSecond = optionalField<double>(j, "decodeTokensPerSecond");
  r.stopReason = optionalField<std::string>(j, "stopReason");
  r.memoryBefore = requiredField<LocalMLXEnhancementXPCMemorySnapshot>(j, "memoryBefore");
  r.memoryAfter = requiredField<LocalMLXEnhancementXPCMemorySnapshot>(j, "memoryAfter");
  r.cacheLimitMB = optionalField<int64_t>(j, "cacheLimitMB");
  r.idleUnloadSeconds = optionalField<double>(j, "idleUnloadSeconds");
  r.inFlightStop = optionalField<std::string>(j, "inFlightStop");
  r.backend = optionalField<std::string>(j, "backend");
  r.prefixCacheHit = optionalField<bool>(j, "prefixCacheHit");
  r.prefixTokensReused = optionalField<int64_t>(j, "prefixTokensReused");
  r.prefixLayerSource = optionalField<std::string>(j, "prefixLayerSource");
  r.speculativeProposed = optionalField<int64_t>(j, "speculativeProposed");
  r.speculativeAccepted = optionalField<int64_t>(j, "speculativeAccepted");
  r.prepTokenizeMs = optionalField<int64_t>(j, "prepTokenizeMs");
  r.prepSnapshotMs = optionalField<int64_t>(j, "prepSnapshotMs");
  r.snapCopyMs = optionalField<int64_t>(j, "snapCopyMs");
}

void to_json(nlohmann::json& j, const LocalMLXEnhancementXPCResponse& r) {
  j = {{"requestID", r.requestID}, {"rawText", r.rawText}, {"metrics", r.metrics}};
}

void from_json(const nlohmann::json& j, LocalMLXEnhancementXPCResponse& r) {
  r.requestID = requiredField<std::string>(j, "requestID");
  r.rawText = requiredField<std::string>(j, "rawText");
  r.metrics = requiredField<LocalMLXEnhancementXPCMetrics>(j, "metrics");
}

void to_json(nlohmann::json& j, const LocalMLXPrefillXPCRequest& r) {
  j = {{"sessionID", r.sessionID},       {"model", r.model},
       {"systemPrompt", r.systemPrompt}, {"userPrefix", r.userPrefix},
       {"reasoningEffort", r.reasoningEffort}, {"enableThinking", r.enableThinking()}};
}

void from_json(const nlohmann::json& j, LocalMLXPrefillXPCRequest& r) {
  r = LocalMLXPrefillXPCRequest(requiredField<std::string>(j, "sessionID"), requiredField<std::string>(j, "model"),
                                requiredField<std::string>(j, "systemPrompt"),
                                requiredField<std::string>(j, "userPrefix"),
                                optionalField<std::string>(j, "reasoningEffort"),
                                fieldOr<bool>(j, "enableThinking", false));
}

void to_json(nlohmann::json& j, const LocalMLXPrefillXPCResponse& r) {
  j = {{"prefixTokens", r.prefixTokens}, {"prefillMs", r.prefillMs}, {"accepted", r.accepted}};
}

void from_json(const nlohmann::json& j, LocalMLXPrefillXPCResponse& r) {
  r.prefixTokens = fieldOr<int64_t>(j, "prefixTokens", 0);
  r.prefillMs = fieldOr<int64_t>(j, "prefillMs", 0);
  r.accepted = fieldOr<bool>(j, "accepted", false);
}

void to_json(nlohmann::json& j, const LocalMLXEnhancementPrewarmXPCRequest& r) {
  j = {{"model", r.model}, {"reason", r.reason}, {"preferMultimodalBackend", r.preferMultimodalBackend}};
}

void from_json(const nlohmann::json& j, LocalMLXEnhancementPrewarmXPCRequest& r) {
  r.model = requiredField<std::string>(j, "model");
  r.reason = requiredField<std::string>(j, "reason");
  r.preferMultimodalBackend = fieldOr<bool>(j, "preferMultimodalBackend", false);
}

void to_json(nlohmann::json& j, const LocalMLXHaltEvidenceXPC& r) {
  j = {{"pid", r.pid}, {"hadActiveWork", r.hadActiveWork}, {"drained", r.drained}};
  putFinite(j, "haltConfirmedMs", r.haltConfirmedMs);
  putOptionalFinite(j, "synchronizeMs", r.synchronizeMs);
}

void from_json(const nlohmann::json& j, LocalMLXHaltEvidenceXPC& r) {
  r.pid = requiredField<int32_t>(j, "pid");
  r.hadActiveWork = requiredField<bool>(j, "hadActiveWork");
  r.drained = requiredField<bool>(j, "drained");
  r.haltConfirmedMs = requiredField<double>(j, "haltConfirmedMs");
  r.synchronizeMs = optionalField<double>(j, "synchronizeMs");
}

void to_json(nlohmann::json& j, const LocalMLXRequestLifecycleEvent& r) {
  j = {{"requestID", r.requestID},
       {"phase", std::string(kLocalMLXLifecyclePhaseTable.raw(r.phase))},
       {"uptimeNanoseconds", r.uptimeNanoseconds}};
}

void from_json(const nlohmann::json& j, LocalMLXRequestLifecycleEvent& r) {
  r.requestID = requiredField<std::string>(j, "requestID");
  r.phase = requiredRawValue(j, "phase", kLocalMLXLifecyclePhaseTable);
  r.uptimeNanoseconds = requiredField<uint64_t>(j, "uptimeNanoseconds");
}

}  // namespace parlix
