// The prompt records of AI enhancement that other subsystems hold: the prompt mode, the
// finished prompt envelope with its context metadata, the chat messages a provider
// receives, and a memory correction carried into a prompt.
#pragma once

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
  std::vector<std::string> shields;

  bool operator==(const AIEnhancementMemoryCorrection&) const = default;
};

}  // namespace parlix
