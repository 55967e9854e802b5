// The errors of a connection in their error-object form, and the translation between
// the IPC layer's error form and ours.
#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/IPC/IpcError.h"
#include "Shared/Foundation/ErrorObject.h"

namespace parlix {

// Errors of the link itself, as callers classify them: the connection domain
// with 4097 (interrupted: the named service went away; the next call starts it again),
// 4099 (invalid: the connection is over; every call pending when the peer went away
// fails with it) and 4101 (a reply that does not fit the method). Fixed values. Any thread.
struct ConnectionErrors {
  static constexpr std::string_view kDomain = platform::IpcError::kConnectionDomain;
  static constexpr std::int64_t kInterrupted = platform::IpcError::kInterrupted;
  static constexpr std::int64_t kInvalid = platform::IpcError::kInvalid;
  static constexpr std::int64_t kReplyInvalid = platform::IpcError::kReplyInvalid;

  static bool isConnectionError(const ErrorObject& error) { return error.domain == kDomain; }
  static bool isInterrupted(const ErrorObject& error) { return isConnectionError(error) && error.code == kInterrupted; }
  static bool isInvalid(const ErrorObject& error) { return isConnectionError(error) && error.code == kInvalid; }
  static bool isReplyInvalid(const ErrorObject& error) {
    return isConnectionError(error) && error.code == kReplyInvalid;
  }
};

// The IPC layer's own local failures become SharedError forms (too large a message:
// invalidParameter; a reply the service dropped: xpcInvalidResponse; nothing exported:
// xpcServiceUnavailable; a message that could not be encoded: encodingFailed); every
// other error, connection errors and those a peer sent included, keeps its domain,
// code and texts.
ErrorObject toErrorObject(const platform::IpcError& error);
platform::IpcError toIpcError(const ErrorObject& error);

}  // namespace parlix
