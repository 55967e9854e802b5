// ConnectionErrors: translation of the IPC layer's errors.
#include "Shared/Protocols/ConnectionErrors.h"

#include "Shared/Foundation/SharedError.h"

namespace parlix {

ErrorObject toErrorObject(const platform::IpcError& error) {
  using platform::IpcError;
  if (error.domain == IpcError::kLocalDomain) {
    switch (error.code) {
      case IpcError::kMessageTooLarge: return SharedError::invalidParameter(error.description).nsError();
      case IpcError::kReplyDropped: return SharedError::xpcInvalidResponse().nsError();
      case IpcError::kNotExported: return SharedError::xpcServiceUnavailable(error.description).nsError();
      case IpcError::kUnencodable: return SharedError::encodingFailed(error.description).nsError();
      default: break;
    }
  }
  return ErrorObject{error.domain, error.code, error.description, error.failureReason, error.recoverySuggestion};
}

platform::IpcError toIpcError(const ErrorObject& error) {
  return platform::IpcError{error.domain, error.code, error.localizedDescription, error.failureReason,
                            error.recoverySuggestion};
}

}  // namespace parlix
