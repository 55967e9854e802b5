// Values shared by the WebSocket task and the HTTP client: header fields, the head of an
// HTTP response, and the one error type of the network stand-ins.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlix::platform {

// Header fields in the order they were added or received; names compare without regard
// to case. A value; any thread.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // Appends a field, keeping any earlier one of the same name.
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The first field of that name.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Status and header fields of an HTTP response (for a WebSocket, of its upgrade).
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
};

// The close frame a WebSocket peer sent.
struct WebSocketCloseInfo {
  uint16_t code = 0;
  std::string reason;
};

// Every failure of the network stand-ins. what() is a short English description that
// names no secret; underlying() carries the lower layer's own text when there is one
// (a resolver, socket or certificate-verification message).
class NetError : public std::runtime_error {
 public:
  enum class Code {
    invalidRequest,     // the URL does not parse or names another scheme, or a header is malformed
    insecureUrl,        // cleartext to a host that is not this machine
    cannotConnect,      // name resolution or TCP connection failed
    tlsFailed,          // TLS handshake or certificate verification failed
    handshakeRejected,  // the server answered the WebSocket upgrade with another status
    timedOut,
    cancelled,          // the owner cancelled the task or the transfer
    closedByPeer,       // the WebSocket peer sent a close frame (closeInfo() holds it)
    connectionLost,     // the connection broke or the peer spoke out of protocol
    tooLarge,           // a message or body beyond the configured limit
    transferFailed,     // any other HTTP transfer failure
  };

  NetError(Code code, std::string description, std::optional<std::string> underlying = std::nullopt,
           std::optional<WebSocketCloseInfo> closeInfo = std::nullopt)
      : std::runtime_error(std::move(description)),
        code_(code),
        underlying_(std::move(underlying)),
        closeInfo_(std::move(closeInfo)) {}

  Code code() const { return code_; }
  const std::optional<std::string>& underlying() const { return underlying_; }
  const std::optional<WebSocketCloseInfo>& closeInfo() const { return closeInfo_; }

 private:
  Code code_;
  std::optional<std::string> underlying_;
  std::optional<WebSocketCloseInfo> closeInfo_;
};

}  // namespace parlix::platform
