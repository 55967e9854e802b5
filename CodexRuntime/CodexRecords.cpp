// Codex records: model decisions and the line envelopes.
#include "CodexRuntime/CodexRecords.h"

#include <algorithm>
#include <cmath>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return UnicodeText::lowercased(a) == UnicodeText::lowercased(b);
}

}  // namespace

bool CodexModelInfo::supportsAudioInput() const {
  return std::any_of(inputModalities.begin(), inputModalities.end(),
                     [](const std::string& modality) { return equalsIgnoringCase(modality, "audio"); });
}

std::optional<CodexModelServiceTier> CodexModelInfo::fastServiceTier() const {
  for (const auto& tier : serviceTiers) {
    if (equalsIgnoringCase(tier.name, "Fast") || tier.id == "priority" || tier.id == "fast") return tier;
  }
  return std::nullopt;
}

std::optional<std::string> CodexModelInfo::resolvedReasoningEffort(const std::optional<std::string>& requested) const {
  if (!requested || requested->empty()) return std::nullopt;
  const auto& efforts = supportedReasoningEfforts;
  if (std::find(efforts.begin(), efforts.end(), *requested) != efforts.end()) return requested;
  if (*requested == "minimal" && !efforts.empty()) return efforts.front();
  return std::nullopt;
}

std::string RPCRequest::encode() const {
  AgentJSONValue::Object message{{"method", AgentJSONValue(method)}};
  if (id) message.emplace("id", AgentJSONValue(*id));
  if (params) message.emplace("params", *params);
  return AgentJSONValue(std::move(message)).dump();
}

RPCIncoming RPCIncoming::decode(std::string_view line) {
  const auto value = AgentJSONValue::parse(line);
  if (!value.objectValue()) throw AgentJSONDecodingError("protocol line is not an object");
  RPCIncoming incoming;
  if (const auto* id = value.find("id"); id && !id->isNull()) {
    const auto number = id->doubleValue();
    if (!number || std::trunc(*number) != *number || !id->intValue()) {
      throw AgentJSONDecodingError("protocol line id is not a whole number");
    }
    incoming.id = id->intValue();
  }
  if (const auto* method = value.find("method"); method && !method->isNull()) {
    if (!method->stringValue()) throw AgentJSONDecodingError("protocol line method is not text");
    incoming.method = *method->stringValue();
  }
  if (const auto* params = value.find("params"); params && !params->isNull()) incoming.params = *params;
  if (const auto* result = value.find("result")) incoming.result = *result;
  if (const auto* error = value.find("error")) incoming.error = *error;
  return incoming;
}

}  // namespace parlix
