// The error form of this layer: a domain, a code and three texts, the same shape as the
// error objects the callers exchange, without knowing their types.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parlix::platform {

struct IpcError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
  std::string failureReason;       // "" when none
  std::string recoverySuggestion;  // "" when none

  // Errors of the connection itself. Callers classify these by domain and code, so
  // both are fixed: the codes of an interrupted connection, an invalid connection and a
  // reply that does not fit the method. Calls pending when a peer goes away fail with
  // kInvalid, whether the connection is then interrupted or invalidated.
  static constexpr std::string_view kConnectionDomain = "com.tovan.parlix.ipc.connection";
  static constexpr std::int64_t kInterrupted = 4097;
  static constexpr std::int64_t kInvalid = 4099;
  static constexpr std::int64_t kReplyInvalid = 4101;

  // Local failures of this layer that are not about the connection; the layer above
  // translates them into its own error cases.
  static constexpr std::string_view kLocalDomain = "com.tovan.parlix.ipc";
  static constexpr std::int64_t kMessageTooLarge = 1;
  static constexpr std::int64_t kReplyDropped = 2;
  static constexpr std::int64_t kNotExported = 3;
  static constexpr std::int64_t kUnencodable = 4;

  // `peer` names the other side ("service named com.tovan.parlix.asr", "pid 42").
  static IpcError invalid(std::string_view peer, std::string reason);
  static IpcError replyInvalid(std::string_view method, std::string reason);
  static IpcError messageTooLarge(std::size_t bytes, std::size_t limit);
  static IpcError replyDropped(std::string_view method);
  static IpcError notExported(std::string_view method);
  static IpcError unencodable(std::string reason);

  bool isConnectionError() const { return domain == kConnectionDomain; }
  bool operator==(const IpcError&) const = default;
};

// Thrown by the set-up calls of this layer (binding a listener, connecting, launching).
class IpcFailure : public std::runtime_error {
 public:
  explicit IpcFailure(IpcError error) : std::runtime_error(error.description), error_(std::move(error)) {}
  const IpcError& error() const { return error_; }

 private:
  IpcError error_;
};

}  // namespace parlix::platform
