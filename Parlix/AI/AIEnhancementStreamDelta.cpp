// Line parsers of streamed replies and the OpenRouter routing fields.
#include "Parlix/AI/AIEnhancementStreamDelta.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> normalizedReason(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  return UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*reason));
}

bool hasNonEmptyValue(const nlohmann::json* value) {
  if (!value) return false;
  if (value->is_string()) return !UnicodeText::trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>()).empty();
  if (value->is_array() || value->is_object()) return !value->empty();
  return false;
}

// Parses a payload; nothing for an invalid UTF-8 text or a non-object; throws the
// parser's error, or the stream's own error message.
std::optional<nlohmann::json> payloadObject(std::string_view payload) {
  if (!UnicodeText::isValidUtf8(payload)) return std::nullopt;
  nlohmann::json json = nlohmann::json::parse(payload);
  if (!json.is_object()) return std::nullopt;
  if (const auto* error = member(json, "error")) {
    std::string message = "stream error";
    if (error->is_object()) {
      if (auto text = stringMember(*error, "message")) message = std::move(*text);
    } else if (error->is_string()) {
      message = error->get<std::string>();
    }
    throw SharedError::aiEnhancementFailed(std::move(message));
  }
  return json;
}

}  // namespace

std::optional<std::string> AIEnhancementStreamParsing::sanitizedLogField(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string text(UnicodeText::trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  std::u32string scalars = UnicodeText::scalars(text);
  for (char32_t& scalar : scalars) {
    if (scalar < 0x20 || (scalar >= 0x7f && scalar < 0xa0)) scalar = U' ';
  }
  return std::string(UnicodeText::prefix(UnicodeText::utf8(scalars), 64));
}

OpenRouterLogFields AIEnhancementStreamParsing::openRouterLogFields(const nlohmann::json& object) {
  OpenRouterLogFields fields;
  if (auto id = sanitizedLogField(member(object, "id"))) fields["generation"] = std::string(UnicodeText::prefix(*id, 12));
  const auto* metadata = member(object, "openrouter_metadata");
  if (!metadata || !metadata->is_object()) return fields;
  if (auto strategy = sanitizedLogField(member(*metadata, "strategy"))) fields["strategy"] = *strategy;
  if (auto region = sanitizedLogField(member(*metadata, "region"))) fields["region"] = *region;
  if (const auto* attempt = member(*metadata, "attempt")) {
    if (attempt->is_number_integer()) {
      fields["attempt"] = attempt->dump();
    } else if (attempt->is_number()) {
      fields["attempt"] = attempt->dump();
    }
  }
  if (auto provider = sanitizedLogField(member(*metadata, "provider"))) {
    fields["provider"] = *provider;
    return fields;
  }
  const auto* endpoints = member(*metadata, "endpoints");
  const auto* available = endpoints ? member(*endpoints, "available") : nullptr;
  if (!available || !available->is_array()) return fields;
  for (const auto& endpoint : *available) {
    if (!endpoint.is_object()) return fields;
    const auto* selected = member(endpoint, "selected");
    if (selected && selected->is_boolean() && selected->get<bool>()) {
      if (auto provider = sanitizedLogField(member(endpoint, "provider"))) fields["provider"] = *provider;
      return fields;
    }
  }
  return fields;
}

OpenRouterLogFields AIEnhancementStreamParsing::openRouterHeaderFields(const platform::HttpResponseHead& head,
                                                                       AIProvider provider) {
  OpenRouterLogFields fields;
  if (provider != AIProvider::openRouter || head.status <= 0) return fields;
  if (auto id = head.headers.value("X-Generation-Id")) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*id);
    if (!trimmed.empty()) fields["generation"] = std::string(UnicodeText::prefix(trimmed, 12));
  }
  return fields;
}

void AIEnhancementStreamParsing::logOpenRouterMetadata(const OpenRouterLogFields& fields, AIProvider provider) {
  if (provider != AIProvider::openRouter || fields.empty()) return;
  auto field = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string("nil") : it->second;
  };
  AppLogger::app().info(fmt::format("[AI-ENH] openrouter_metadata provider={} region={} strategy={} attempt={} generation={}",
                                    field("provider"), field("region"), field("strategy"), field("attempt"),
                                    field("generation")));
}

std::optional<AIEnhancementStreamDelta> AIEnhancementStreamParsing::parseSSELine(std::string_view line) {
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(line);
  if (!trimmed.starts_with("data:")) return std::nullopt;
  const std::string_view payload = UnicodeText::trimmingWhitespaceAndNewlines(trimmed.substr(5));
  if (payload == "[DONE]") return AIEnhancementStreamDelta{"", std::nullopt, true, false, {}, std::nullopt};
  const auto object = payloadObject(payload);
  if (!object) return std::nullopt;
  AIEnhancementStreamDelta delta;
  delta.openRouterLogFields = openRouterLogFields(*object);
  delta.decodeTokensPerSecond = AIModelSpeedMeasurements::decodeTokensPerSecond(*object);
  const auto* choices = member(*object, "choices");
  const bool hasChoices = choices && choices->is_array() && !choices->empty() &&
                          std::all_of(choices->begin(), choices->end(), [](const auto& c) { return c.is_object(); });
  if (!hasChoices) {
    if (delta.openRouterLogFields.empty() && !delta.decodeTokensPerSecond) return std::nullopt;
    return delta;
  }
  const auto& choice = choices->front();
  const auto* inner = member(choice, "delta");
  if (inner && inner->is_object()) {
    delta.content = stringMember(*inner, "content").value_or("");
    delta.hasReasoning = hasNonEmptyValue(member(*inner, "reasoning")) ||
                         hasNonEmptyValue(member(*inner, "reasoning_content")) ||
                         hasNonEmptyValue(member(*inner, "reasoning_details"));
  }
  delta.finishReason = normalizedReason(stringMember(choice, "finish_reason"));
  delta.isDone = delta.finishReason.has_value();
  return delta;
}

std::optional<AIEnhancementStreamDelta> AIEnhancementStreamParsing::parseNDJSONLine(std::string_view line) {
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(line);
  if (trimmed.empty()) return std::nullopt;
  const auto object = payloadObject(trimmed);
  if (!object) return std::nullopt;
  AIEnhancementStreamDelta delta;
  const auto* message = member(*object, "message");
  if (message && message->is_object()) {
    delta.content = stringMember(*message, "content").value_or("");
    const auto thinking = stringMember(*message, "thinking");
    delta.hasReasoning = thinking && !thinking->empty();
  }
  const auto* done = member(*object, "done");
  delta.isDone = done && done->is_boolean() && done->get<bool>();
  auto reason = stringMember(*object, "done_reason");
  if (!reason && message) reason = stringMember(*message, "done_reason");
  delta.finishReason = normalizedReason(reason);
  delta.decodeTokensPerSecond = AIModelSpeedMeasurements::decodeTokensPerSecond(*object);
  return delta;
}

}  // namespace parlix
