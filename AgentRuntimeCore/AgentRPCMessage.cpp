// AgentRPCMessage: reading and writing the line envelope.
#include "AgentRuntimeCore/AgentRPCMessage.h"

namespace parlix {

AgentRPCMessage AgentRPCMessage::decode(std::string_view line) {
  const auto value = AgentJSONValue::parse(line);
  if (!value.objectValue()) throw AgentJSONDecodingError("protocol line is not an object");
  AgentRPCMessage message;
  if (const auto* id = value.find("id"); id && !id->isNull()) message.id = *id;
  if (const auto* method = value.find("method"); method && !method->isNull()) {
    if (!method->stringValue()) throw AgentJSONDecodingError("protocol line method is not text");
    message.method = *method->stringValue();
  }
  if (const auto* params = value.find("params"); params && !params->isNull()) message.params = *params;
  if (const auto* result = value.find("result")) message.result = *result;
  if (const auto* error = value.find("error")) message.error = *error;
  return message;
}

std::string AgentRPCMessage::encode(bool jsonrpc, std::optional<int64_t> id, const std::string& method,
                                    const std::optional<AgentJSONValue>& params) {
  AgentJSONValue::Object message{{"method", AgentJSONValue(method)}};
  if (jsonrpc) message.emplace("jsonrpc", "2.0");
  if (id) message.emplace("id", AgentJSONValue(*id));
  if (params) message.emplace("params", *params);
  return AgentJSONValue(std::move(message)).dump();
}

}  // namespace parlix
