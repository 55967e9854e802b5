// IpcError: the fixed texts of the layer's own errors.
#include "Platform/IPC/IpcError.h"

namespace parlix::platform {

IpcError IpcError::invalid(std::string_view peer, std::string reason) {
  return {std::string(kConnectionDomain), kInvalid, "The connection to " + std::string(peer) + " was invalidated.",
          std::move(reason), {}};
}

IpcError IpcError::replyInvalid(std::string_view method, std::string reason) {
  return {std::string(kConnectionDomain), kReplyInvalid,
          "The reply to " + std::string(method) + " could not be read.", std::move(reason), {}};
}

IpcError IpcError::messageTooLarge(std::size_t bytes, std::size_t limit) {
  return {std::string(kLocalDomain), kMessageTooLarge,
          "Message too large: " + std::to_string(bytes) + " bytes exceeds the limit of " + std::to_string(limit) +
              " bytes",
          {}, {}};
}

IpcError IpcError::replyDropped(std::string_view method) {
  return {std::string(kLocalDomain), kReplyDropped, "The service dropped the reply to " + std::string(method), {}, {}};
}

IpcError IpcError::notExported(std::string_view method) {
  return {std::string(kLocalDomain), kNotExported, "Nothing is exported here to answer " + std::string(method), {}, {}};
}

IpcError IpcError::unencodable(std::string reason) {
  return {std::string(kLocalDomain), kUnencodable, "The message could not be encoded: " + reason, {}, {}};
}

}  // namespace parlix::platform
