// The records the Grok runtime hands out (sign-in methods, account, models, sign-in
// ticket) and the envelopes of its JSON-RPC 2.0 lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AgentRuntimeCore/AgentJSONValue.h"
#include "AgentRuntimeCore/AgentRPCMessage.h"
#include "AgentRuntimeCore/AgentRuntimeSupport.h"

namespace parlix {

// Values; any thread.
struct GrokAuthMethod {
  std::string id;
  std::string name;
  std::optional<std::string> detail;
  bool operator==(const GrokAuthMethod&) const = default;
};

struct GrokAccountState {
  std::optional<std::string> methodID;
  std::optional<std::string> email;
  std::optional<std::string> planType;
  std::optional<std::string> gateMessage;  // why the tool refuses the account

  static GrokAccountState disconnected() { return {}; }
  // Not gated, and signed in by a cached token, OIDC or the browser sign-in.
  bool isConnected() const;
  bool operator==(const GrokAccountState&) const = default;
};

struct GrokModelInfo {
  std::string id;
  std::string displayName;
  std::optional<std::string> description;
  bool isDefault = false;
  bool operator==(const GrokModelInfo&) const = default;
};

struct GrokModelCatalog {
  std::optional<std::string> currentModelID;
  std::vector<GrokModelInfo> models;
  static GrokModelCatalog empty() { return {}; }
  bool operator==(const GrokModelCatalog&) const = default;
};

// A started sign-in; the address has passed the runtime's checks.
struct GrokLoginTicket {
  AgentAuthURL authURL;
  std::optional<std::string> mode;        // "device" (any case) for a typed-code sign-in
  std::optional<std::string> deviceCode;  // the address's user_code
};

// One outgoing line: always "jsonrpc":"2.0"; an absent id or params is left out.
struct GrokRPCRequest {
  std::optional<int64_t> id;
  std::string method;
  std::optional<AgentJSONValue> params;
  std::string encode() const;
};

// One incoming line; the tool's own requests may carry any id.
using GrokRPCIncoming = AgentRPCMessage;

// The error answer to a request from the tool, with the tool's id exactly as received.
struct GrokRPCErrorResponse {
  AgentJSONValue id;
  AgentJSONValue error;
  std::string encode() const;
};

}  // namespace parlix
