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
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/IncomingCall.h"
#include "Platform/IPC/InlineFunction.h"
#include "Platform/IPC/InterfaceSpec.h"
#include "Platform/IPC/IpcError.h"
#include "Platform/IPC/PeerBudget.h"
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
// Move-only; a callable of up to 48 bytes is kept without a heap allocation. It may take
// the result by value or by rvalue reference.
using ReplyCallback = InlineFunction<void(CallResult&&), 48>;

// Three kinds share this class:
// - to a named service (toService): connects on first use, starting the service when
//   nothing listens; when the service goes away the connection is interrupted and the
//   next call connects (and launches) again;
// - through an endpoint (toEndpoint): when the listener goes away it is invalidated;
// - accepted by a Listener: invalidated when the client goes away.
//
// Each live link has one thread of its own that reads, answers calls through the
// listener's exported object, writes what the socket did not take at once, and runs
// reply callbacks and the two handlers. Sending never blocks: a message is encoded on
// the sending thread and written with one gathering write; what the socket does not
// take at once goes to the connection's outgoing buffer, which the link's thread writes
// as the peer takes it in. What the link's thread itself sends while it handles a
// message (a reply, or a call from a reply callback) is written once it is done
// handling, just before it waits again; code running there must therefore never block
// waiting for an answer on the same connection. Guarantees: every call's callback runs
// exactly once, with the reply, the peer's error or IpcError::invalid when the link ends
// first; the interruption handler runs once per interruption, the invalidation handler
// at most once and nothing runs after it; handlers never run concurrently.
//
// Bounds: a message must arrive whole within Options::partialFrameTimeout of its first
// byte, and the outgoing buffer may hold at most Options::maxOutboxBytes; a peer that
// breaks either loses the link. Accepted connections also count against their
// listener's PeerBudget.
//
// Owned through shared_ptr by its users and, while a link is live, by its thread; call
// invalidate() when done. invalidate() returns once the link's thread has finished (it
// cannot wait when the link's own thread calls it: the link then ends as soon as that
// thread is back from the handler or callback it runs). Public methods: any thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Options {
    std::size_t maxFrameBytes = kDefaultMaxFrameBytes;
    std::chrono::milliseconds launchTimeout{5000};
    // A peer has this long to finish a message once its first byte arrived.
    std::chrono::milliseconds partialFrameTimeout{10000};
    // Bytes waiting for a peer that does not read; past this the link is dropped.
    std::size_t maxOutboxBytes = 4 * kDefaultMaxFrameBytes;
  };

  static std::shared_ptr<Connection> toService(ServiceDescriptor service, Options options);
  static std::shared_ptr<Connection> toService(ServiceDescriptor service) { return toService(std::move(service), {}); }
  static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint, Options options);
  static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint) { return toEndpoint(endpoint, {}); }

  // Set before the first call; later changes apply to later events.
  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);

  // Sends a call of `method` (which must outlive the call: the tables are static) and
  // runs `callback` exactly once. The arguments are encoded before call() returns and
  // are not checked here; the reply is checked against method.reply (a mismatch gives
  // IpcError::replyInvalid). When the call fails before it is sent (connection invalid,
  // message too large) the callback runs on the calling thread before call() returns.
  void call(const MethodSpec& method, ValueList arguments, ReplyCallback callback);
  // A one-way message: no reply, failures are dropped.
  void send(const MethodSpec& method, ValueList arguments);

  // Ends the connection for good: pending calls fail with IpcError::invalid, the
  // invalidation handler runs (on the link's thread, or here when there is none).
  void invalidate();
  bool isInvalidated() const;

  // The process at the other end of the current link; nullopt before the first link.
  std::optional<PeerInfo> peer() const;
  // The same process's pid alone (no copy of its details), or nullopt.
  std::optional<pid_t> peerPid() const;
  // Unique among the connections of this process, for telling them apart in records.
  std::uint64_t id() const { return id_; }
  // "service named com.tovan.parlix.asr", "endpoint", "pid 42 (...)": for error texts.
  std::string peerName() const;

  // For Listener: a connection over an accepted socket; start() begins reading once the
  // listener's accept handler has configured it. `admission` is the connection's slot in
  // `budget`, held until the link ends.
  static std::shared_ptr<Connection> accepted(UniqueFd socket, PeerInfo peer,
                                              std::shared_ptr<IncomingHandler> handler, Options options,
                                              std::shared_ptr<PeerBudget> budget = nullptr,
                                              std::shared_ptr<void> admission = nullptr);
  void start();

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  enum class Kind { service, endpoint, accepted };
  enum class State { idle, connecting, connected, invalid };
  struct Pending {
    const MethodSpec* method = nullptr;
    ReplyCallback callback;
  };
  using PendingMap = std::unordered_map<std::uint64_t, Pending>;
  // Endpoints whose handles go with the byte at `offset` of the outgoing buffer (the
  // first byte of their frame).
  struct HandleMark {
    std::size_t offset;
    std::vector<Endpoint> handles;
  };

  Connection(Kind kind, Options options, std::shared_ptr<PeerBudget> budget = nullptr);

  friend class PendingReply;
  void sendReply(std::uint64_t id, ValueList values, std::string_view method);
  void sendError(std::uint64_t id, IpcError error);

  void beginSessionLocked();
  static void runSession(std::shared_ptr<Connection> self, std::thread previous);
  UniqueFd openLink();
  std::string readLoop(int socket);
  void waitForLinksToEnd();
  void dispatch(ReceivedFrame& frame);
  void endSession(const std::string& reason, bool linked);
  void addPendingLocked(std::uint64_t id, const MethodSpec& method, ReplyCallback callback);
  std::optional<Pending> takePendingLocked(std::uint64_t id);
  std::vector<Pending> takeAllPendingLocked();
  void submitLocked(const FrameEncoder& frame);
  std::size_t writeDirectLocked(const FrameEncoder& frame);
  void queueLocked(const FrameEncoder& frame, std::size_t offset);
  bool outboxEmptyLocked() const { return outHead_ == outBytes_.size(); }
  void clearOutboxLocked();
  void flushLocked();
  void wakeLinkLocked();
  void breakLinkLocked(std::string reason);
  void deliverInterruption();
  void deliverInvalidation(const std::function<void()>& handler);

  const Kind kind_;
  const Options options_;
  const std::uint64_t id_;
  ServiceDescriptor service_;
  Endpoint endpoint_;
  std::shared_ptr<IncomingHandler> incoming_;
  const InterfaceSpec* interface_ = nullptr;  // incoming_'s
  UniqueFd acceptedSocket_;  // until start() hands it to the link's thread
  const std::shared_ptr<PeerBudget> budget_;  // the listener's, for accepted connections
  // Wakes the link's thread when another thread left bytes in the outgoing buffer.
  const UniqueFd wake_;

  mutable std::mutex mutex_;
  State state_ = State::idle;
  int socket_ = -1;  // the live link's socket (owned by its thread); -1 otherwise
  bool sessionRunning_ = false;
  bool invalidationDelivered_ = false;
  bool readerFlushPending_ = false;  // the link's thread writes the outbox before it next sleeps
  bool wakeArmed_ = false;           // wake_ was signalled since the link's thread last looked
  std::string linkFailure_;          // why we broke the link ourselves, if we did
  std::shared_ptr<void> admission_;  // the accepted connection's slot in budget_
  // The link's thread, and how many link threads have yet to finish their work (a
  // reconnect starts the next one while the last one finishes its clean-up).
  std::thread link_;
  int activeLinks_ = 0;
  std::condition_variable linksEnded_;
  std::atomic<bool> invalidateRequested_{false};
  std::uint64_t nextId_ = 1;
  PendingMap pending_;
  std::vector<PendingMap::node_type> spareNodes_;  // taken out of pending_, reused by the next calls
  // Bytes of frames not yet written, from outHead_ on.
  std::vector<std::uint8_t> outBytes_;
  std::size_t outHead_ = 0;
  std::deque<HandleMark> outHandles_;
  std::optional<PeerInfo> peer_;
  std::function<void()> interruptionHandler_;
  std::function<void()> invalidationHandler_;
  // Held while a handler runs, so handlers never overlap; recursive because a handler
  // may invalidate its own connection.
  std::recursive_mutex handlerMutex_;
};

}  // namespace parlix::platform
