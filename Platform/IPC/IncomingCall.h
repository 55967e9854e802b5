// What a listener's exported object receives: one incoming message, and the once-only
// handle through which a call is answered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/IPC/IpcError.h"
#include "Platform/IPC/IpcValue.h"

namespace parlix::platform {

class Connection;

// Answers one call exactly once: by send(), by fail(), or, if neither happened when the
// last owner lets go, by the error IpcError::replyDropped. Move-only. Any thread; an
// answer after the connection ended goes nowhere.
class PendingReply {
 public:
  PendingReply() = default;
  PendingReply(std::weak_ptr<Connection> connection, std::uint64_t id, std::string method);
  PendingReply(PendingReply&& other) noexcept;
  PendingReply& operator=(PendingReply&& other) noexcept;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // Returns false when this handle was already used (or is empty); nothing is sent then.
  bool send(std::vector<Value> values);
  bool fail(IpcError error);
  bool isPending() const { return pending_; }
  const std::string& method() const { return method_; }

 private:
  std::weak_ptr<Connection> connection_;
  std::uint64_t id_ = 0;
  std::string method_;
  bool pending_ = false;
};

struct IncomingCall {
  std::string method;
  bool oneWay = false;
  std::vector<Value> arguments;
  // Not empty when the message's values could not be read; `arguments` is empty then.
  std::string malformed;
  PendingReply reply;  // empty for one-way messages
  std::shared_ptr<Connection> connection;  // whose peer() says who called
};

// The one object a listener exports to all its connections. handle() runs on the
// receiving connection's thread: it must not block; long work goes elsewhere and answers
// through the PendingReply later. Calls of one connection arrive in order; calls of
// different connections arrive concurrently.
class IncomingHandler {
 public:
  virtual ~IncomingHandler() = default;
  virtual void handle(IncomingCall call) = 0;
};

}  // namespace parlix::platform
