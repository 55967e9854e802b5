// Codex records: model decisions and the line envelopes.
#include "CodexRuntime/CodexRecords.h"

#include <algorithm>
#include <cmath>

#include "AgentRuntimeCore/AgentRPCMessage.h"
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

std::string RPCRequest::encode() const { return AgentRPCMessage::encode(false, id, method, params); }

RPCIncoming RPCIncoming::decode(std::string_view line) {
  auto message = AgentRPCMessage::decode(line);
  RPCIncoming incoming;
  if (message.id) {
    const auto number = message.id->doubleValue();
    if (!number || std::trunc(*number) != *number || !message.id->intValue()) {
      throw AgentJSONDecodingError("protocol line id is not a whole number");
    }
    incoming.id = message.id->intValue();
  }
  incoming.method = std::move(message.method);
  incoming.params = std::move(message.params);
  incoming.result = std::move(message.result);
  incoming.error = std::move(message.error);
  return incoming;
}

}  // namespace parlix
