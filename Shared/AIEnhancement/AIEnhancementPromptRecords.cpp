// JSON of the prompt mode and the envelope's prefix fallbacks.
#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, AIEnhancementPromptMode mode) { j = kAIEnhancementPromptModeTable.raw(mode); }

void from_json(const nlohmann::json& j, AIEnhancementPromptMode& mode) {
  mode = rawValueFromJson(j, kAIEnhancementPromptModeTable, "AIEnhancementPromptMode");
}

AIEnhancementPromptEnvelope AIEnhancementPromptEnvelope::make(AIEnhancementPromptEnvelope fields) {
  if (fields.cachePrefixUserGateSafe.empty()) fields.cachePrefixUserGateSafe = fields.cachePrefixUser;
  if (fields.cachePrefixUserContext.empty()) fields.cachePrefixUserContext = fields.cachePrefixUserL2;
  return fields;
}

}  // namespace parlix
