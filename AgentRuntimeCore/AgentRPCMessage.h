// AgentRPCMessage: one JSON-RPC-shaped line as both tool protocols write and read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AgentRuntimeCore/AgentJSONValue.h"

namespace parlix {

// A value; any thread.
struct AgentRPCMessage {
  std::optional<AgentJSONValue> id;      // present and not null
  std::optional<std::string> method;     // present and not null
  std::optional<AgentJSONValue> params;  // present and not null
  std::optional<AgentJSONValue> result;  // present, a null included
  std::optional<AgentJSONValue> error;   // present, a null included

  // Any other member is ignored. Throws AgentJSONDecodingError for a line that is not a
  // JSON object, or whose method is not text.
  static AgentRPCMessage decode(std::string_view line);
  // One line: "jsonrpc":"2.0" when asked for, then the id and params only when present.
  // Throws the JSON library's error for text that is not UTF-8.
  static std::string encode(bool jsonrpc, std::optional<int64_t> id, const std::string& method,
                            const std::optional<AgentJSONValue>& params);
};

}  // namespace parlix
