// What a listener's exported object receives: one incoming message, and the once-only
// handle through which a call is answered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IPC/InterfaceSpec.h"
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
  // `method` names the call in error texts; it is copied unless `methodIsStatic` says it
  // lives as long as the program (a name from an interface table).
  PendingReply(std::weak_ptr<Connection> connection, std::uint64_t id, std::string_view method,
               bool methodIsStatic = false);
  PendingReply(PendingReply&& other) noexcept;
  PendingReply& operator=(PendingReply&& other) noexcept;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // Returns false when this handle was already used (or is empty); nothing is sent then.
  // The values are encoded before send() returns.
  bool send(ValueList values);
  bool fail(IpcError error);
  bool isPending() const { return pending_; }
  std::string_view method() const { return method_; }

 private:
  std::weak_ptr<Connection> connection_;
  std::uint64_t id_ = 0;
  std::unique_ptr<const std::string> ownedMethod_;  // the name when it is not static
  std::string_view method_;                         // the static name, or *ownedMethod_
  bool pending_ = false;
};

struct IncomingCall {
  // The method named. While handle() runs it is always valid; afterwards only when
  // `spec` is set (it then is the name in the interface table).
  std::string_view method;
  // The method in the exported object's interface(); null when it names none there.
  const MethodSpec* spec = nullptr;
  bool oneWay = false;
  std::vector<Value> arguments;
  // Not empty when the message's values could not be read; `arguments` is empty then.
  std::string malformed;
  PendingReply reply;  // empty for one-way messages
  std::shared_ptr<Connection> connection;  // whose peer() says who called
};

// The one object a listener exports to all its connections. handle() runs on the
// receiving connection's thread: it must not block; long work goes elsewhere and answers
// through the PendingReply later. It takes from `call` what it keeps (the reply, the
// arguments); a reply left in it is answered with replyDropped once handle() returns.
// Calls of one connection arrive in order; calls of different connections arrive
// concurrently.
class IncomingHandler {
 public:
  virtual ~IncomingHandler() = default;
  virtual void handle(IncomingCall&& call) = 0;
  // The interface the object implements, if it has one: incoming calls are then matched
  // to its methods (IncomingCall::spec) before handle(). Must not change.
  virtual const InterfaceSpec* interface() const { return nullptr; }
};

}  // namespace parlix::platform
