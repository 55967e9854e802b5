// The records the Codex runtime hands out (account, models, rate limits, sign-in ticket)
// and the two envelopes of its line protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AgentRuntimeCore/AgentJSONValue.h"
#include "AgentRuntimeCore/AgentRuntimeSupport.h"

namespace parlix {

// Values; any thread.
struct CodexAccountState {
  std::optional<std::string> accountType;
  std::optional<std::string> planType;
  // Signed in with a subscription account: the type is exactly "chatgpt".
  bool isConnected() const { return accountType == "chatgpt"; }
  bool operator==(const CodexAccountState&) const = default;
};

struct CodexModelServiceTier {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const CodexModelServiceTier&) const = default;
};

struct CodexModelInfo {
  std::string id;
  std::string model;
  std::string displayName;
  std::optional<std::string> description;
  bool isDefault = false;
  std::optional<std::string> defaultReasoningEffort;
  std::vector<std::string> supportedReasoningEfforts;
  std::vector<CodexModelServiceTier> serviceTiers;
  std::optional<std::string> defaultServiceTier;
  std::vector<std::string> inputModalities;

  // An input modality is "audio", in any letter case.
  bool supportsAudioInput() const;
  // The first tier named "Fast" (any case), or with the id "priority" or "fast".
  std::optional<CodexModelServiceTier> fastServiceTier() const;
  // The effort to send: the requested one when listed, the first listed one in place of
  // an unlisted "minimal", otherwise none (the model's default applies).
  std::optional<std::string> resolvedReasoningEffort(const std::optional<std::string>& requested) const;
  bool operator==(const CodexModelInfo&) const = default;
};

struct CodexRateLimitWindow {
  std::optional<double> usedPercent;
  std::optional<int64_t> windowDurationMins;
  std::optional<std::string> resetsAt;
  bool operator==(const CodexRateLimitWindow&) const = default;
};

struct CodexRateLimitSnapshot {
  std::optional<std::string> planType;
  std::optional<CodexRateLimitWindow> primary;
  std::optional<CodexRateLimitWindow> secondary;
  bool operator==(const CodexRateLimitSnapshot&) const = default;
};

// A started browser sign-in; the address has passed the runtime's checks.
struct CodexLoginTicket {
  AgentAuthURL authURL;
  std::string loginId;
};

// One outgoing line: a request (with an id) or a notification. No "jsonrpc" member is
// written, and an absent id or params is left out.
struct RPCRequest {
  std::optional<int64_t> id;
  std::string method;
  std::optional<AgentJSONValue> params;
  // Throws the JSON library's error for text that is not UTF-8.
  std::string encode() const;
};

// One incoming line. "id" must be a whole number when present; "result" and "error"
// count as present even when they hold null.
struct RPCIncoming {
  std::optional<int64_t> id;
  std::optional<std::string> method;
  std::optional<AgentJSONValue> params;
  std::optional<AgentJSONValue> result;
  std::optional<AgentJSONValue> error;
  // Throws AgentJSONDecodingError for a line that is not such an object.
  static RPCIncoming decode(std::string_view line);
};

}  // namespace parlix
