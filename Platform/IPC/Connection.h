// One connection between two processes: calls with ids answered exactly once, one-way
// messages, and the interruption and invalidation events of the link.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/IncomingCall.h"
#include "Platform/IPC/InterfaceSpec.h"
#include "Platform/IPC/IpcError.h"
#include "Platform/IPC/PeerInfo.h"
#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

// The outcome of one call: the reply's values, or an error. `fromPeer` tells an error the
// peer replied (its exported object failed the call) from one of the link itself
// (interrupted, invalid, a reply of the wrong shape, a message too large to send).
struct CallResult {
  std::vector<Value> values;
  std::optional<IpcError> error;
  bool fromPeer = false;
};
using ReplyCallback = std::function<void(CallResult)>;

// Three kinds share this class:
// - to a named service (toService): connects on first use, starting the service when
//   nothing listens; when the service goes away the connection is interrupted and the
//   next call connects (and launches) again;
// - through an endpoint (toEndpoint): when the listener goes away it is invalidated;
// - accepted by a Listener: invalidated when the client goes away.
//
// Each live link has one thread of its own that reads, answers calls through the
// listener's exported object and runs reply callbacks and the two handlers. Sending
// never blocks: what the socket does not take at once is queued and written by a
// helper thread that lives only while the queue is not empty. What that thread itself
// sends while it handles a message (a reply, or a call from a reply callback) is written
// once it is done handling, just before it waits for the next message; code running
// there must therefore never block waiting for an answer on the same connection. Guarantees: every call's callback runs exactly once, with the reply, the
// peer's error or IpcError::invalid when the link ends first; the interruption handler
// runs once per interruption, the invalidation handler at most once and nothing runs
// after it; handlers never run concurrently.
//
// Owned through shared_ptr by its users and, while a link is live, by its thread; call
// invalidate() when done. Public methods: any thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Options {
    std::size_t maxFrameBytes = kDefaultMaxFrameBytes;
    std::chrono::milliseconds launchTimeout{5000};
  };

  static std::shared_ptr<Connection> toService(ServiceDescriptor service, Options options);
  static std::shared_ptr<Connection> toService(ServiceDescriptor service) { return toService(std::move(service), {}); }
  static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint, Options options);
  static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint) { return toEndpoint(endpoint, {}); }

  // Set before the first call; later changes apply to later events.
  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);

  // Sends a call of `method` (which must outlive the call: the tables are static) and
  // runs `callback` exactly once. The arguments are not checked here; the reply is
  // checked against method.reply (a mismatch gives IpcError::replyInvalid). When the call
  // fails before it is sent (connection invalid, message too large) the callback runs
  // on the calling thread before call() returns.
  void call(const MethodSpec& method, std::vector<Value> arguments, ReplyCallback callback);
  // A one-way message: no reply, failures are dropped.
  void send(const MethodSpec& method, std::vector<Value> arguments);

  // Ends the connection for good: pending calls fail with IpcError::invalid, the
  // invalidation handler runs (on the link's thread, or here when there is none).
  void invalidate();
  bool isInvalidated() const;

  // The process at the other end of the current link; nullopt before the first link.
  std::optional<PeerInfo> peer() const;
  // "service named com.tovan.parlix.asr", "endpoint", "pid 42 (...)": for error texts.
  std::string peerName() const;

  // For Listener: a connection over an accepted socket; start() begins reading once the
  // listener's accept handler has configured it.
  static std::shared_ptr<Connection> accepted(UniqueFd socket, PeerInfo peer,
                                              std::shared_ptr<IncomingHandler> handler, Options options);
  void start();

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  enum class Kind { service, endpoint, accepted };
  enum class State { idle, connecting, connected, invalid };
  struct Pending {
    const MethodSpec* method;
    ReplyCallback callback;
  };
  struct Outgoing {
    EncodedFrame frame;
    std::size_t written = 0;
  };

  Connection(Kind kind, Options options);

  friend class PendingReply;
  void sendReply(std::uint64_t id, std::vector<Value> values, const std::string& method);
  void sendError(std::uint64_t id, IpcError error);

  void beginSessionLocked();
  static void runSession(std::shared_ptr<Connection> self);
  UniqueFd openLink();
  std::string readLoop(int socket);
  void dispatch(Frame frame);
  void endSession(const std::string& reason, bool linked);
  void enqueueLocked(EncodedFrame frame);
  bool writeLocked(Outgoing& out);
  void flushLocked();
  void startFlusherLocked();
  static void flushUntilEmpty(std::shared_ptr<Connection> self);
  void deliverInterruption();
  void deliverInvalidation(const std::function<void()>& handler);

  const Kind kind_;
  const Options options_;
  ServiceDescriptor service_;
  Endpoint endpoint_;
  std::shared_ptr<IncomingHandler> incoming_;
  UniqueFd acceptedSocket_;  // until start() hands it to the link's thread

  mutable std::mutex mutex_;
  State state_ = State::idle;
  int socket_ = -1;  // the live link's socket (owned by its thread); -1 otherwise
  bool sessionRunning_ = false;
  bool invalidationDelivered_ = false;
  bool flusherRunning_ = false;
  bool readerFlushPending_ = false;  // the link's thread writes the outbox before it next sleeps
  std::atomic<bool> invalidateRequested_{false};
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Pending> pending_;
  std::deque<Outgoing> outbox_;
  std::optional<PeerInfo> peer_;
  std::function<void()> interruptionHandler_;
  std::function<void()> invalidationHandler_;
  // Held while a handler runs, so handlers never overlap; recursive because a handler
  // may invalidate its own connection.
  std::recursive_mutex handlerMutex_;
};

}  // namespace parlix::platform
