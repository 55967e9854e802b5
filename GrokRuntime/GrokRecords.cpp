// Grok records: the account test and the JSON-RPC 2.0 envelopes.
#include "GrokRuntime/GrokRecords.h"

#include "GrokRuntime/GrokRuntimeConfiguration.h"

namespace parlix {

bool GrokAccountState::isConnected() const {
  if (gateMessage || !methodID) return false;
  return *methodID == "cached_token" || *methodID == "oidc" ||
         *methodID == GrokRuntimeConfiguration::kBrowserSignInMethodID;
}

std::string GrokRPCRequest::encode() const { return AgentRPCMessage::encode(true, id, method, params); }

std::string GrokRPCErrorResponse::encode() const {
  return AgentJSONValue(AgentJSONValue::Object{{"jsonrpc", "2.0"}, {"id", id}, {"error", error}}).dump();
}

}  // namespace parlix
