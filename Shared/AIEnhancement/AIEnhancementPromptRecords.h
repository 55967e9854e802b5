// The prompt records of AI enhancement that other subsystems hold: the prompt mode, the
// finished prompt envelope with its context metadata, the chat messages a provider
// receives, and a memory correction carried into a prompt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class AIEnhancementPromptMode {
  transform,    // the model rewrites the transcription
  passthrough,  // the transcription is kept as it is
};

inline constexpr EnumTable<AIEnhancementPromptMode, 2> kAIEnhancementPromptModeTable{{{
    {AIEnhancementPromptMode::transform, "transform"},
    {AIEnhancementPromptMode::passthrough, "passthrough"},
}}};

// By raw value; an unknown raw value throws UnknownRawValueError.
void to_json(nlohmann::json& j, AIEnhancementPromptMode mode);
void from_json(const nlohmann::json& j, AIEnhancementPromptMode& mode);

// The upper bound of a rewrite's output length: the larger of 256 and twice the input
// length (at least 1), in the input's unit. For lengths below 2^62.
struct AIEnhancementOutputLength {
  static int64_t maximum(int64_t inputLength) { return std::max<int64_t>(256, 2 * std::max<int64_t>(1, inputLength)); }
};

// What runtime context went into a prompt. A value; any thread.
struct AIEnhancementRuntimeContextMetadata {
  bool included = false;
  int64_t chars = 0;
  std::vector<std::string> fields;
  std::vector<std::string> fieldSizes;
  int64_t budgetUsed = 0;
  std::vector<std::string> droppedFields;
  std::vector<std::string> relevanceRejectedFields;
  std::vector<std::string> subjectHistorySourceIDs;

  // Nothing recorded.
  static AIEnhancementRuntimeContextMetadata empty() { return {}; }
  // Negative counts are stored as 0.
  static AIEnhancementRuntimeContextMetadata make(bool included, int64_t chars, std::vector<std::string> fields,
                                                  int64_t budgetUsed, std::vector<std::string> droppedFields,
                                                  std::vector<std::string> relevanceRejectedFields,
                                                  std::vector<std::string> fieldSizes,
                                                  std::vector<std::string> subjectHistorySourceIDs) {
    return {included,
            std::max<int64_t>(chars, 0),
            std::move(fields),
            std::move(fieldSizes),
            std::max<int64_t>(budgetUsed, 0),
            std::move(droppedFields),
            std::move(relevanceRejectedFields),
            std::move(subjectHistorySourceIDs)};
  }
  bool operator==(const AIEnhancementRuntimeContextMetadata&) const = default;
};

// The chat messages of one rewrite request. A value; any thread.
struct AIEnhancementPromptMessages {
  std::string system;
  std::string user;
  std::optional<std::string> reasoningEffort;
  std::optional<std::vector<uint8_t>> inputAudioWAV;
  std::optional<std::string> userInstructionsHint;

  bool operator==(const AIEnhancementPromptMessages&) const = default;
};

// The finished prompt of one rewrite. A value; any thread.
struct AIEnhancementPromptEnvelope {
  std::string system;
  std::string user;
  std::string cachePrefixUserL0;
  std::string cachePrefixUser;
  std::string cachePrefixUserGateSafe;
  std::string cachePrefixUserL2;
  std::string cachePrefixUserContext;
  std::string cachePrefixUserTranscription;
  AIEnhancementPromptMode mode = AIEnhancementPromptMode::transform;
  AIEnhancementRuntimeContextMetadata runtimeContextMetadata;

  // Stores the fields; an empty gate-safe prefix takes cachePrefixUser and an empty
  // context prefix takes cachePrefixUserL2.
  static AIEnhancementPromptEnvelope make(AIEnhancementPromptEnvelope fields);

  // system and user, with none of the optional parts.
  AIEnhancementPromptMessages messages() const { return {system, user, {}, {}, {}}; }

  bool operator==(const AIEnhancementPromptEnvelope&) const = default;
};

// A memory correction carried into a prompt. A value; any thread.
struct AIEnhancementMemoryCorrection {
  std::vector<std::string> wrongForms;  // order is significant
  std::string primary;
  std::vector<std::string> shields;  // spans containing a wrong form that must stay intact

  bool operator==(const AIEnhancementMemoryCorrection&) const = default;
};

// A pair a rewrite applied: the wrong form it replaced and what it wrote instead.
struct AIEnhancementAppliedCorrection {
  std::string wrongForm;
  std::string primary;

  bool operator==(const AIEnhancementAppliedCorrection&) const = default;
};

// A nonce with the system prompt built for its tags, reused per model so that every
// prompt to that model begins with the same text. A value; any thread.
struct AIEnhancementPromptPreparation {
  std::string nonce;  // eight lower-case hexadecimal digits
  std::string developerInstructions;
  bool includesCodingHistoryHint = false;

  bool operator==(const AIEnhancementPromptPreparation&) const = default;
};

}  // namespace parlix
