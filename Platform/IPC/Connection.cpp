// Connection: the link's thread, the call table and the non-blocking send path.
#include "Platform/IPC/Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/IPC/SocketHandles.h"

namespace parlix::platform {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kIdOffset = kFrameLengthBytes + 2;
constexpr std::size_t kMaxHandlesPerRead = 16;

// The connection whose incoming message this thread is dispatching, if any.
thread_local const Connection* tlsDispatching = nullptr;

void patchId(std::vector<std::uint8_t>& bytes, std::uint64_t id) {
  for (std::size_t i = 0; i < 8; ++i) bytes[kIdOffset + i] = static_cast<std::uint8_t>((id >> (8 * i)) & 0xFF);
}

// Reply callbacks belong to our callers; one that throws must not take the link down.
void deliverResult(const ReplyCallback& callback, CallResult result) {
  if (!callback) return;
  try {
    callback(std::move(result));
  } catch (...) {
  }
}

// Hands the listener behind `endpoint` one end of a fresh socket pair; the other end is
// ours.
UniqueFd connectThroughEndpoint(const Endpoint& endpoint) {
  if (!endpoint.isValid()) throw IpcFailure(IpcError::invalid("endpoint", "the endpoint has no handle"));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw IpcFailure(IpcError::invalid("endpoint", std::string("socketpair failed: ") + std::strerror(errno)));
  }
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  char byte = 'c';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[handleControlBytes(1)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const int fd = theirs.get();
  attachHandles(msg, control, std::span(&fd, 1));
  while (::sendmsg(endpoint.doorDescriptor(), &msg, MSG_NOSIGNAL) < 0) {
    if (errno == EINTR) continue;
    throw IpcFailure(IpcError::invalid("endpoint", std::string("the listener is gone: ") + std::strerror(errno)));
  }
  return ours;
}

}  // namespace

Connection::Connection(Kind kind, Options options) : kind_(kind), options_(options) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::toService(ServiceDescriptor service, Options options) {
  std::shared_ptr<Connection> c(new Connection(Kind::service, options));
  c->service_ = std::move(service);
  return c;
}

std::shared_ptr<Connection> Connection::toEndpoint(const Endpoint& endpoint, Options options) {
  std::shared_ptr<Connection> c(new Connection(Kind::endpoint, options));
  c->endpoint_ = endpoint;
  return c;
}

std::shared_ptr<Connection> Connection::accepted(UniqueFd socket, PeerInfo peer,
                                                 std::shared_ptr<IncomingHandler> handler, Options options) {
  std::shared_ptr<Connection> c(new Connection(Kind::accepted, options));
  c->socket_ = socket.get();
  c->acceptedSocket_ = std::move(socket);
  c->peer_ = std::move(peer);
  c->incoming_ = std::move(handler);
  c->state_ = State::connected;
  return c;
}

void Connection::start() {
  std::lock_guard lock(mutex_);
  if (kind_ != Kind::accepted || state_ != State::connected || sessionRunning_) return;
  sessionRunning_ = true;
  std::thread(&Connection::runSession, shared_from_this()).detach();
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (state_ != State::invalid) interruptionHandler_ = std::move(handler);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (state_ != State::invalid) invalidationHandler_ = std::move(handler);
}

std::string Connection::peerName() const {
  switch (kind_) {
    case Kind::service: return "service named " + service_.name;
    case Kind::endpoint: return "endpoint";
    case Kind::accepted: return peer_ ? peer_->describe() : std::string("peer");
  }
  return "peer";
}

bool Connection::isInvalidated() const {
  std::lock_guard lock(mutex_);
  return state_ == State::invalid;
}

std::optional<PeerInfo> Connection::peer() const {
  std::lock_guard lock(mutex_);
  return peer_;
}

void Connection::call(const MethodSpec& method, std::vector<Value> arguments, ReplyCallback callback) {
  EncodedFrame encoded;
  try {
    encoded = encodeFrame(Frame{FrameKind::call, 0, method.name, std::move(arguments), {}, {}}, options_.maxFrameBytes);
  } catch (const IpcFailure& e) {
    deliverResult(callback, CallResult{{}, e.error(), false});
    return;
  } catch (const std::invalid_argument& e) {
    deliverResult(callback, CallResult{{}, IpcError::unencodable(e.what()), false});
    return;
  }
  std::unique_lock lock(mutex_);
  if (state_ == State::invalid) {
    lock.unlock();
    deliverResult(callback, CallResult{{}, IpcError::invalid(peerName(), "the connection was invalidated"), false});
    return;
  }
  const std::uint64_t id = nextId_++;
  patchId(encoded.bytes, id);
  pending_.emplace(id, Pending{&method, std::move(callback)});
  if (state_ == State::idle) beginSessionLocked();
  enqueueLocked(std::move(encoded));
}

void Connection::send(const MethodSpec& method, std::vector<Value> arguments) {
  EncodedFrame encoded;
  try {
    encoded = encodeFrame(Frame{FrameKind::oneWay, 0, method.name, std::move(arguments), {}, {}}, options_.maxFrameBytes);
  } catch (const std::exception&) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::invalid) return;
  if (state_ == State::idle) beginSessionLocked();
  enqueueLocked(std::move(encoded));
}

void Connection::sendReply(std::uint64_t id, std::vector<Value> values, const std::string& method) {
  EncodedFrame encoded;
  try {
    encoded = encodeFrame(Frame{FrameKind::reply, id, {}, std::move(values), {}, {}}, options_.maxFrameBytes);
  } catch (const IpcFailure& e) {
    sendError(id, e.error());
    return;
  } catch (const std::invalid_argument& e) {
    sendError(id, IpcError::unencodable("reply to " + method + ": " + e.what()));
    return;
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::connected) enqueueLocked(std::move(encoded));
}

void Connection::sendError(std::uint64_t id, IpcError error) {
  Frame frame{FrameKind::error, id, {}, {}, std::move(error), {}};
  EncodedFrame encoded;
  try {
    encoded = encodeFrame(frame, options_.maxFrameBytes);
  } catch (const IpcFailure&) {
    // Only texts of absurd length get here: send the error without them.
    frame.error.failureReason.clear();
    frame.error.recoverySuggestion.clear();
    frame.error.description.resize(std::min<std::size_t>(frame.error.description.size(), 4096));
    encoded = encodeFrame(frame, options_.maxFrameBytes);
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::connected) enqueueLocked(std::move(encoded));
}

void Connection::invalidate() {
  std::vector<Pending> failed;
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::invalid) return;
    invalidateRequested_ = true;
    if (sessionRunning_) {
      // The link's thread notices, fails what is pending and runs the handler.
      if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
      return;
    }
    state_ = State::invalid;
    socket_ = -1;
    acceptedSocket_.reset();
    outbox_.clear();
    for (auto& [id, p] : pending_) failed.push_back(std::move(p));
    pending_.clear();
    if (!invalidationDelivered_) {
      invalidationDelivered_ = true;
      handler = std::move(invalidationHandler_);
    }
    interruptionHandler_ = nullptr;
    invalidationHandler_ = nullptr;
  }
  const IpcError error = IpcError::invalid(peerName(), "the connection was invalidated");
  for (auto& p : failed) deliverResult(p.callback, CallResult{{}, error, false});
  deliverInvalidation(handler);
}

void Connection::beginSessionLocked() {
  state_ = State::connecting;
  sessionRunning_ = true;
  std::thread(&Connection::runSession, shared_from_this()).detach();
}

UniqueFd Connection::openLink() {
  UniqueFd socket = kind_ == Kind::service
                        ? ServiceLauncher::connectOrLaunch(service_, options_.launchTimeout,
                                                           [this] { return invalidateRequested_.load(); })
                        : connectThroughEndpoint(endpoint_);
  PeerInfo peer = readPeer(socket.get(), PeerPolicy::forNamedService());
  if (peer.uid != ::geteuid()) {
    throw IpcFailure(IpcError::invalid(peerName(), "the listener runs as uid " + std::to_string(peer.uid)));
  }
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
  return socket;
}

void Connection::runSession(std::shared_ptr<Connection> self) {
  UniqueFd socket;
  std::string reason;
  bool linked = false;
  if (self->kind_ == Kind::accepted) {
    std::lock_guard lock(self->mutex_);
    socket = std::move(self->acceptedSocket_);
  } else {
    try {
      socket = self->openLink();
    } catch (const IpcFailure& e) {
      reason = e.error().failureReason.empty() ? e.error().description : e.error().failureReason;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  if (socket) {
    std::lock_guard lock(self->mutex_);
    if (self->invalidateRequested_) {
      reason = "the connection was invalidated";
    } else {
      self->socket_ = socket.get();
      self->state_ = State::connected;
      self->flushLocked();
      if (!self->outbox_.empty()) self->startFlusherLocked();
      linked = true;
    }
  }
  if (linked) reason = self->readLoop(socket.get());
  self->endSession(reason, linked);
}

std::string Connection::readLoop(int socket) {
  FrameReader reader(options_.maxFrameBytes);
  alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerRead)];
  // A blocking read, no poll: a reply costs one wake-up of this thread. invalidate()
  // ends the read by shutting the socket down; queued writes have their own thread.
  while (true) {
    if (invalidateRequested_) return "the connection was invalidated";
    {
      // What the messages just handled sent goes out now, their clean-up done: the peer
      // it wakes need not wait for this thread to finish.
      std::lock_guard lock(mutex_);
      if (readerFlushPending_) {
        readerFlushPending_ = false;
        flushLocked();
        if (!outbox_.empty()) startFlusherLocked();
      }
    }
    auto space = reader.writable(kReadChunk);
    iovec iov{space.data(), space.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string("read failed: ") + std::strerror(errno);
    }
    if (msg.msg_controllen > 0) {
      for (auto& handle : takeHandles(msg)) reader.addHandle(std::move(handle));
    }
    if (msg.msg_flags & MSG_CTRUNC) return "handles sent with a message were cut off";
    // Handles arrive with the first byte of their frame: more than a few frames' worth
    // waiting for their bytes means a peer that is flooding us with descriptors.
    if (reader.pendingHandles() > 4 * kMaxHandlesPerFrame) return "too many handles without their messages";
    if (n == 0) return invalidateRequested_ ? "the connection was invalidated" : "the peer closed the connection";
    reader.commit(static_cast<std::size_t>(n));
    tlsDispatching = this;
    try {
      while (auto frame = reader.next()) dispatch(std::move(*frame));
    } catch (const FrameError& e) {
      tlsDispatching = nullptr;
      return std::string("unreadable message: ") + e.what();
    }
    tlsDispatching = nullptr;
  }
}

void Connection::dispatch(Frame frame) {
  if (frame.kind == FrameKind::reply || frame.kind == FrameKind::error) {
    Pending pending;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(frame.id);
      if (it == pending_.end()) return;  // not ours (or already failed): nothing to answer
      pending = std::move(it->second);
      pending_.erase(it);
    }
    CallResult result;
    const std::string& method = pending.method->name;
    if (!frame.malformed.empty()) {
      result.error = IpcError::replyInvalid(method, frame.malformed);
    } else if (frame.kind == FrameKind::error) {
      result.error = std::move(frame.error);
      result.fromPeer = true;
    } else if (auto problem = checkShape(pending.method->reply, frame.values, "reply value")) {
      result.error = IpcError::replyInvalid(method, *problem);
    } else {
      result.values = std::move(frame.values);
    }
    deliverResult(pending.callback, std::move(result));
    return;
  }

  const bool oneWay = frame.kind == FrameKind::oneWay;
  if (!incoming_) {
    if (!oneWay) sendError(frame.id, IpcError::notExported(frame.method));
    return;
  }
  IncomingCall call;
  call.method = std::move(frame.method);
  call.oneWay = oneWay;
  call.arguments = std::move(frame.values);
  call.malformed = std::move(frame.malformed);
  if (!oneWay) call.reply = PendingReply(weak_from_this(), frame.id, call.method);
  call.connection = shared_from_this();
  try {
    incoming_->handle(std::move(call));
  } catch (...) {
    // An unanswered call answers itself (replyDropped) as its handle goes away.
  }
}

void Connection::endSession(const std::string& reason, bool linked) {
  std::vector<Pending> failed;
  std::function<void()> invalidation;
  bool interrupted = false;
  {
    std::lock_guard lock(mutex_);
    socket_ = -1;
    outbox_.clear();
    readerFlushPending_ = false;
    sessionRunning_ = false;
    for (auto& [id, p] : pending_) failed.push_back(std::move(p));
    pending_.clear();
    if (kind_ == Kind::service && linked && !invalidateRequested_) {
      state_ = State::idle;  // the next call connects, and launches, again
      interrupted = true;
    } else {
      state_ = State::invalid;
      if (!invalidationDelivered_) {
        invalidationDelivered_ = true;
        invalidation = std::move(invalidationHandler_);
      }
      interruptionHandler_ = nullptr;
      invalidationHandler_ = nullptr;
    }
  }
  const IpcError error = IpcError::invalid(peerName(), reason);
  for (auto& p : failed) deliverResult(p.callback, CallResult{{}, error, false});
  if (interrupted) {
    deliverInterruption();
  } else {
    deliverInvalidation(invalidation);
    incoming_.reset();
  }
}

void Connection::deliverInterruption() {
  std::lock_guard handlers(handlerMutex_);
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (invalidationDelivered_) return;  // nothing runs after the invalidation handler
    handler = interruptionHandler_;
  }
  if (handler) handler();
}

void Connection::deliverInvalidation(const std::function<void()>& handler) {
  std::lock_guard handlers(handlerMutex_);
  if (handler) handler();
}

void Connection::enqueueLocked(EncodedFrame frame) {
  // Sent from this connection's own thread while it handles a message: written once
  // that thread is done with it (see readLoop).
  const bool deferred = tlsDispatching == this;
  if (deferred || state_ != State::connected || !outbox_.empty()) {
    outbox_.push_back(Outgoing{std::move(frame), 0});
    if (deferred) {
      readerFlushPending_ = true;
    } else if (state_ == State::connected && !readerFlushPending_) {
      startFlusherLocked();
    }
    return;
  }
  Outgoing out{std::move(frame), 0};
  if (writeLocked(out)) return;
  outbox_.push_back(std::move(out));
  startFlusherLocked();
}

void Connection::startFlusherLocked() {
  if (flusherRunning_) return;
  flusherRunning_ = true;
  std::thread(&Connection::flushUntilEmpty, shared_from_this()).detach();
}

void Connection::flushUntilEmpty(std::shared_ptr<Connection> self) {
  // Runs only while the peer reads slower than we write: waits until the socket takes
  // more, writes, and ends once the queue is empty or the link is gone.
  while (true) {
    int socket = -1;
    {
      std::lock_guard lock(self->mutex_);
      if (self->state_ == State::connected) self->flushLocked();
      if (self->state_ != State::connected || self->outbox_.empty()) {
        self->flusherRunning_ = false;
        return;
      }
      socket = self->socket_;
    }
    // Bounded, so a link that ends meanwhile is noticed on the next round.
    pollfd fd{socket, POLLOUT, 0};
    ::poll(&fd, 1, 50);
  }
}

bool Connection::writeLocked(Outgoing& out) {
  auto& bytes = out.frame.bytes;
  while (out.written < bytes.size()) {
    iovec iov{bytes.data() + out.written, bytes.size() - out.written};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerFrame)];
    const auto& handles = out.frame.handles;
    if (out.written == 0 && !handles.empty()) {
      // The handles travel with the frame's first byte.
      int fds[kMaxHandlesPerFrame];
      for (std::size_t i = 0; i < handles.size(); ++i) fds[i] = handles[i].doorDescriptor();
      attachHandles(msg, control, std::span(fds, handles.size()));
    }
    const ssize_t n = ::sendmsg(socket_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return false;
      // The link is broken: the reading thread sees it end and fails what is pending.
      ::shutdown(socket_, SHUT_RDWR);
      return true;
    }
    out.written += static_cast<std::size_t>(n);
  }
  return true;
}

void Connection::flushLocked() {
  while (!outbox_.empty() && state_ == State::connected) {
    if (!writeLocked(outbox_.front())) break;
    outbox_.pop_front();
  }
}

PendingReply::PendingReply(std::weak_ptr<Connection> connection, std::uint64_t id, std::string method)
    : connection_(std::move(connection)), id_(id), method_(std::move(method)), pending_(true) {}

PendingReply::PendingReply(PendingReply&& other) noexcept
    : connection_(std::move(other.connection_)),
      id_(other.id_),
      method_(std::move(other.method_)),
      pending_(std::exchange(other.pending_, false)) {}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept {
  if (this != &other) {
    if (pending_) fail(IpcError::replyDropped(method_));
    connection_ = std::move(other.connection_);
    id_ = other.id_;
    method_ = std::move(other.method_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

PendingReply::~PendingReply() {
  if (pending_) fail(IpcError::replyDropped(method_));
}

bool PendingReply::send(std::vector<Value> values) {
  if (!pending_) return false;
  pending_ = false;
  if (auto c = connection_.lock()) c->sendReply(id_, std::move(values), method_);
  return true;
}

bool PendingReply::fail(IpcError error) {
  if (!pending_) return false;
  pending_ = false;
  if (auto c = connection_.lock()) c->sendError(id_, std::move(error));
  return true;
}

}  // namespace parlix::platform
