// Connection: the link's thread, the call table and the non-blocking send path.
#include "Platform/IPC/Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/IPC/SocketHandles.h"

namespace parlix::platform {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxHandlesPerRead = 16;
constexpr std::size_t kMaxIovecs = 64;
constexpr std::size_t kSpareNodes = 8;
// An outgoing or incoming buffer grown beyond this by a large message is given back
// once empty.
constexpr std::size_t kRetainedOutboxBytes = 1u << 20;
constexpr std::size_t kRetainedReadBytes = 1u << 20;

using Clock = std::chrono::steady_clock;

// The connection whose incoming message this thread is dispatching, if any.
thread_local const Connection* tlsDispatching = nullptr;
// The connection whose link this thread runs, if any.
thread_local const Connection* tlsLinkOf = nullptr;

std::atomic<std::uint64_t> nextConnectionId{0};

std::string secondsText(std::chrono::milliseconds ms) {
  const auto tenths = ms.count() / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// Where this thread encodes what it sends: the frame is written (or copied to the
// outgoing buffer) before the sending call returns, so one per thread suffices.
FrameEncoder& threadEncoder() {
  thread_local FrameEncoder encoder;
  return encoder;
}

// Reply callbacks belong to our callers; one that throws must not take the link down.
void deliverResult(ReplyCallback& callback, CallResult&& result) {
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
  // Never waits: a listener that stopped taking connections must not hold this thread
  // (and so an invalidate() waiting for it).
  while (::sendmsg(endpoint.doorDescriptor(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) throw IpcFailure(IpcError::invalid("endpoint", "the listener takes no more connections"));
    throw IpcFailure(IpcError::invalid("endpoint", std::string("the listener is gone: ") + std::strerror(errno)));
  }
  return ours;
}

}  // namespace

Connection::Connection(Kind kind, Options options, std::shared_ptr<PeerBudget> budget)
    : kind_(kind), options_(options), id_(nextConnectionId.fetch_add(1) + 1), budget_(std::move(budget)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  spareNodes_.reserve(kSpareNodes);
}

Connection::~Connection() {
  // The link's thread held us until its last step, so it has nothing left to do: join
  // it, unless it is the thread letting go of the last reference right now.
  if (link_.joinable()) {
    if (link_.get_id() == std::this_thread::get_id()) {
      link_.detach();
    } else {
      link_.join();
    }
  }
}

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
                                                 std::shared_ptr<IncomingHandler> handler, Options options,
                                                 std::shared_ptr<PeerBudget> budget, std::shared_ptr<void> admission) {
  std::shared_ptr<Connection> c(new Connection(Kind::accepted, options, std::move(budget)));
  c->admission_ = std::move(admission);
  c->socket_ = socket.get();
  c->acceptedSocket_ = std::move(socket);
  c->peer_ = std::move(peer);
  c->incoming_ = std::move(handler);
  c->interface_ = c->incoming_ ? c->incoming_->interface() : nullptr;
  c->state_ = State::connected;
  return c;
}

void Connection::start() {
  std::lock_guard lock(mutex_);
  if (kind_ != Kind::accepted || state_ != State::connected || sessionRunning_) return;
  sessionRunning_ = true;
  ++activeLinks_;
  link_ = std::thread(&Connection::runSession, shared_from_this(), std::thread());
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

std::optional<pid_t> Connection::peerPid() const {
  std::lock_guard lock(mutex_);
  if (!peer_) return std::nullopt;
  return peer_->pid;
}

void Connection::call(const MethodSpec& method, ValueList arguments, ReplyCallback callback) {
  FrameEncoder& frame = threadEncoder();
  try {
    frame.encode(FrameKind::call, 0, method.name, arguments.span(), options_.maxFrameBytes);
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
  if (outBytes_.size() - outHead_ + frame.size() > options_.maxOutboxBytes) {
    lock.unlock();
    deliverResult(callback, CallResult{{}, IpcError::unencodable("more than " + std::to_string(options_.maxOutboxBytes) +
                                                                  " bytes wait to be sent to " + peerName()),
                                       false});
    return;
  }
  const std::uint64_t id = nextId_++;
  frame.setId(id);
  addPendingLocked(id, method, std::move(callback));
  if (state_ == State::idle) beginSessionLocked();
  submitLocked(frame);
}

void Connection::send(const MethodSpec& method, ValueList arguments) {
  FrameEncoder& frame = threadEncoder();
  try {
    frame.encode(FrameKind::oneWay, 0, method.name, arguments.span(), options_.maxFrameBytes);
  } catch (const std::exception&) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::invalid) return;
  if (state_ == State::idle) beginSessionLocked();
  submitLocked(frame);
}

void Connection::sendReply(std::uint64_t id, ValueList values, std::string_view method) {
  FrameEncoder& frame = threadEncoder();
  try {
    frame.encode(FrameKind::reply, id, {}, values.span(), options_.maxFrameBytes);
  } catch (const IpcFailure& e) {
    sendError(id, e.error());
    return;
  } catch (const std::invalid_argument& e) {
    sendError(id, IpcError::unencodable("reply to " + std::string(method) + ": " + e.what()));
    return;
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::connected) submitLocked(frame);
}

void Connection::sendError(std::uint64_t id, IpcError error) {
  FrameEncoder& frame = threadEncoder();
  try {
    frame.encodeError(id, error, options_.maxFrameBytes);
  } catch (const IpcFailure&) {
    // Only texts of absurd length get here: send the error without them.
    error.failureReason.clear();
    error.recoverySuggestion.clear();
    error.description.resize(std::min<std::size_t>(error.description.size(), 4096));
    frame.encodeError(id, error, options_.maxFrameBytes);
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::connected) submitLocked(frame);
}

void Connection::invalidate() {
  std::vector<Pending> failed;
  std::function<void()> handler;
  bool endedHere = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::invalid) {
      invalidateRequested_ = true;
      if (sessionRunning_) {
        // The link's thread notices, fails what is pending and runs the handler.
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
        wakeLinkLocked();
      } else {
        endedHere = true;
        state_ = State::invalid;
        socket_ = -1;
        acceptedSocket_.reset();
        admission_.reset();
        clearOutboxLocked();
        failed = takeAllPendingLocked();
        if (!invalidationDelivered_) {
          invalidationDelivered_ = true;
          handler = std::move(invalidationHandler_);
        }
        interruptionHandler_ = nullptr;
        invalidationHandler_ = nullptr;
      }
    }
  }
  if (endedHere) {
    const IpcError error = IpcError::invalid(peerName(), "the connection was invalidated");
    for (auto& p : failed) deliverResult(p.callback, CallResult{{}, error, false});
    deliverInvalidation(handler);
  }
  waitForLinksToEnd();
}

void Connection::waitForLinksToEnd() {
  // The link's own thread cannot wait for itself; it ends once back in its loop.
  if (tlsLinkOf == this) return;
  std::unique_lock lock(mutex_);
  linksEnded_.wait(lock, [this] { return activeLinks_ == 0; });
}

void Connection::beginSessionLocked() {
  state_ = State::connecting;
  sessionRunning_ = true;
  ++activeLinks_;
  // The last link's thread may still be finishing its clean-up: the new one joins it.
  link_ = std::thread(&Connection::runSession, shared_from_this(), std::move(link_));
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

void Connection::runSession(std::shared_ptr<Connection> self, std::thread previous) {
  if (previous.joinable()) previous.join();
  tlsLinkOf = self.get();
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
      linked = true;
    }
  }
  if (linked) reason = self->readLoop(socket.get());
  self->endSession(reason, linked);
  tlsLinkOf = nullptr;
  {
    std::lock_guard lock(self->mutex_);
    --self->activeLinks_;
  }
  self->linksEnded_.notify_all();
}

std::string Connection::readLoop(int socket) {
  FrameReader reader(options_.maxFrameBytes);
  ReceivedFrame frame;  // reused: its values keep their memory from message to message
  alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerRead)];
  std::size_t accountedBytes = 0;  // our share of the listener's receive allowance
  std::optional<Clock::time_point> partialSince;  // when the unfinished message began
  // Accounts for the reader's memory; false when the listener's allowance is used up.
  auto account = [&] {
    if (!budget_) return true;
    const std::size_t now = reader.capacity() > kReadChunk ? reader.capacity() - kReadChunk : 0;
    if (now == accountedBytes) return true;
    if (!budget_->resize(accountedBytes, now)) return false;
    accountedBytes = now;
    return true;
  };
  struct Settle {
    const std::shared_ptr<PeerBudget>& budget;
    std::size_t& bytes;
    ~Settle() {
      if (budget) (void)budget->resize(bytes, 0);
    }
  } settle{budget_, accountedBytes};

  // Waits in poll() for bytes, then reads what is there. A read blocked in recvmsg()
  // would also be woken each time the peer takes in what we sent (the socket's room to
  // write grew): a second wake-up per message that arrives before the answer does, and
  // that moves the two processes apart on the machine's CPUs. So poll() asks for room
  // to write only while the outgoing buffer holds something. invalidate() ends the wait
  // by shutting the socket down; other threads that queued bytes signal wake_.
  while (true) {
    if (invalidateRequested_) return "the connection was invalidated";
    bool wantWrite = false;
    {
      // What the messages just handled sent goes out now, their clean-up done: the peer
      // it wakes need not wait for this thread to finish.
      std::lock_guard lock(mutex_);
      readerFlushPending_ = false;
      wakeArmed_ = false;
      flushLocked();
      if (!linkFailure_.empty()) return linkFailure_;
      wantWrite = !outboxEmptyLocked();
    }
    int timeoutMs = -1;
    if (partialSince) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *partialSince + options_.partialFrameTimeout - Clock::now());
      if (left.count() <= 0) {
        return "a message stayed unfinished for " + secondsText(options_.partialFrameTimeout);
      }
      timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000));
    }
    pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::string("waiting to read failed: ") + std::strerror(errno);
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto space = reader.writable(kReadChunk);
    if (!account()) return "the service holds too many unfinished messages";
    iovec iov{space.data(), space.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::string("read failed: ") + std::strerror(errno);
    }
    if (msg.msg_controllen > 0) {
      for (auto& handle : takeHandles(msg)) reader.addHandle(std::move(handle));
    }
    if (msg.msg_flags & MSG_CTRUNC) return "handles sent with a message were cut off";
    // Handles arrive with the first byte of their frame: more than a few frames' worth
    // waiting for their bytes means a peer that is flooding us with descriptors.
    if (reader.pendingHandles() > 4 * kMaxHandlesPerFrame) return "too many handles without their messages";
    if (n == 0) {
      if (invalidateRequested_) return "the connection was invalidated";
      std::lock_guard lock(mutex_);
      return linkFailure_.empty() ? std::string("the peer closed the connection") : linkFailure_;
    }
    reader.commit(static_cast<std::size_t>(n));
    bool receivedAny = false;
    tlsDispatching = this;
    try {
      while (reader.receive(frame)) {
        receivedAny = true;
        dispatch(frame);
      }
    } catch (const FrameError& e) {
      tlsDispatching = nullptr;
      return std::string("unreadable message: ") + e.what();
    }
    tlsDispatching = nullptr;
    if (reader.bufferedBytes() == 0) {
      partialSince.reset();
      if (reader.capacity() > kRetainedReadBytes) {
        reader.releaseMemory();
        // A large message's values may still hold its payload's memory.
        std::vector<Value>().swap(frame.values);
        (void)account();
      }
    } else if (receivedAny || !partialSince) {
      partialSince = Clock::now();
    }
  }
}

void Connection::dispatch(ReceivedFrame& frame) {
  if (frame.kind == FrameKind::reply || frame.kind == FrameKind::error) {
    std::optional<Pending> pending;
    {
      std::lock_guard lock(mutex_);
      pending = takePendingLocked(frame.id);
    }
    if (!pending) return;  // not ours (or already failed): nothing to answer
    CallResult result;
    const std::string& method = pending->method->name;
    if (!frame.malformed.empty()) {
      result.error = IpcError::replyInvalid(method, frame.malformed);
    } else if (frame.kind == FrameKind::error) {
      result.error = std::move(frame.error);
      result.fromPeer = true;
    } else if (auto problem = checkShape(pending->method->reply, frame.values, "reply value")) {
      result.error = IpcError::replyInvalid(method, *problem);
    } else {
      result.values.swap(frame.values);
    }
    deliverResult(pending->callback, std::move(result));
    // The values' memory serves the next message, unless the callback kept it.
    frame.values.swap(result.values);
    return;
  }

  const bool oneWay = frame.kind == FrameKind::oneWay;
  if (!incoming_) {
    if (!oneWay) sendError(frame.id, IpcError::notExported(frame.method));
    return;
  }
  IncomingCall call;
  // A method of the exported interface is named by its table entry, which outlives the
  // frame: nothing is copied.
  call.spec = interface_ ? interface_->find(frame.method) : nullptr;
  call.method = call.spec ? std::string_view(call.spec->name) : frame.method;
  call.oneWay = oneWay;
  call.arguments.swap(frame.values);
  call.malformed = std::move(frame.malformed);
  if (!oneWay) call.reply = PendingReply(weak_from_this(), frame.id, call.method, call.spec != nullptr);
  call.connection = shared_from_this();
  try {
    incoming_->handle(std::move(call));
  } catch (...) {
  }
  // The values' memory serves the next message, unless the object kept it; an
  // unanswered call answers itself (replyDropped) as its handle goes away here.
  frame.values.swap(call.arguments);
}

void Connection::endSession(const std::string& reason, bool linked) {
  std::vector<Pending> failed;
  std::function<void()> invalidation;
  bool interrupted = false;
  {
    std::lock_guard lock(mutex_);
    socket_ = -1;
    clearOutboxLocked();
    readerFlushPending_ = false;
    linkFailure_.clear();
    admission_.reset();
    sessionRunning_ = false;
    failed = takeAllPendingLocked();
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

void Connection::addPendingLocked(std::uint64_t id, const MethodSpec& method, ReplyCallback callback) {
  if (spareNodes_.empty()) {
    pending_.emplace(id, Pending{&method, std::move(callback)});
    return;
  }
  auto node = std::move(spareNodes_.back());
  spareNodes_.pop_back();
  node.key() = id;
  node.mapped() = Pending{&method, std::move(callback)};
  pending_.insert(std::move(node));
}

std::optional<Connection::Pending> Connection::takePendingLocked(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  auto node = pending_.extract(it);
  std::optional<Pending> pending(std::move(node.mapped()));
  if (spareNodes_.size() < kSpareNodes) spareNodes_.push_back(std::move(node));
  return pending;
}

std::vector<Connection::Pending> Connection::takeAllPendingLocked() {
  std::vector<Pending> all;
  all.reserve(pending_.size());
  for (auto& [id, p] : pending_) all.push_back(std::move(p));
  pending_.clear();
  return all;
}

void Connection::submitLocked(const FrameEncoder& frame) {
  // Sent from this connection's own thread while it handles a message: written once
  // that thread is done with it (see readLoop).
  const bool deferred = tlsDispatching == this;
  if (deferred || state_ != State::connected || !outboxEmptyLocked()) {
    queueLocked(frame, 0);
    if (deferred) {
      readerFlushPending_ = true;
    } else if (state_ == State::connected) {
      wakeLinkLocked();
    }
    return;
  }
  const std::size_t written = writeDirectLocked(frame);
  if (written == frame.size()) return;
  queueLocked(frame, written);
  wakeLinkLocked();
}

void Connection::wakeLinkLocked() {
  // The link's thread writes the outgoing buffer before it sleeps again; a thread
  // handling a message on it needs no signal.
  if (wakeArmed_ || readerFlushPending_ || tlsLinkOf == this) return;
  wakeArmed_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void Connection::breakLinkLocked(std::string reason) {
  // The reading thread sees the link end and fails what is pending.
  if (linkFailure_.empty()) linkFailure_ = std::move(reason);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  clearOutboxLocked();
}

std::size_t Connection::writeDirectLocked(const FrameEncoder& frame) {
  std::size_t written = 0;
  while (written < frame.size()) {
    iovec iov[kMaxIovecs];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = frame.gather(written, iov, kMaxIovecs);
    alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerFrame)];
    const auto& handles = frame.handles();
    if (written == 0 && !handles.empty()) {
      // The handles travel with the frame's first byte.
      int fds[kMaxHandlesPerFrame];
      for (std::size_t i = 0; i < handles.size(); ++i) fds[i] = handles[i].doorDescriptor();
      attachHandles(msg, control, std::span(fds, handles.size()));
    }
    const ssize_t n = ::sendmsg(socket_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return written;
      breakLinkLocked(std::string("write failed: ") + std::strerror(errno));
      return frame.size();
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void Connection::queueLocked(const FrameEncoder& frame, std::size_t offset) {
  if (outHead_ > 0 && outHead_ >= outBytes_.size() / 2) {
    // Mostly written: move what is left to the front before the buffer grows.
    outBytes_.erase(outBytes_.begin(), outBytes_.begin() + static_cast<std::ptrdiff_t>(outHead_));
    for (auto& mark : outHandles_) mark.offset -= outHead_;
    outHead_ = 0;
  }
  if (outBytes_.size() - outHead_ + frame.size() - offset > options_.maxOutboxBytes) {
    // A linked peer that takes nothing in loses the link; before the link exists,
    // call() refuses the message instead (see outboxFullLocked).
    if (state_ == State::connected) breakLinkLocked("the peer does not take in its messages");
    return;
  }
  // Handles not yet sent go with the frame's first byte; once part of the frame is
  // written they have gone with it.
  if (offset == 0 && !frame.handles().empty()) outHandles_.push_back(HandleMark{outBytes_.size(), frame.handles()});
  frame.appendTo(outBytes_, offset);
}

void Connection::clearOutboxLocked() {
  outBytes_.clear();
  outHead_ = 0;
  if (!outHandles_.empty()) outHandles_.clear();
  if (outBytes_.capacity() > kRetainedOutboxBytes) outBytes_.shrink_to_fit();
}

void Connection::flushLocked() {
  while (!outboxEmptyLocked() && state_ == State::connected) {
    // One write up to the next frame that carries handles; that frame's handles go with
    // its first byte.
    std::size_t end = outBytes_.size();
    const std::vector<Endpoint>* handles = nullptr;
    if (!outHandles_.empty()) {
      if (outHandles_.front().offset == outHead_) {
        handles = &outHandles_.front().handles;
        if (outHandles_.size() > 1) end = outHandles_[1].offset;
      } else {
        end = outHandles_.front().offset;
      }
    }
    iovec iov{outBytes_.data() + outHead_, end - outHead_};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerFrame)];
    if (handles) {
      int fds[kMaxHandlesPerFrame];
      for (std::size_t i = 0; i < handles->size(); ++i) fds[i] = (*handles)[i].doorDescriptor();
      attachHandles(msg, control, std::span(fds, handles->size()));
    }
    // Without handles the plain send() path of the kernel does the same for less.
    const ssize_t n = handles ? ::sendmsg(socket_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::send(socket_, iov.iov_base, iov.iov_len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      breakLinkLocked(std::string("write failed: ") + std::strerror(errno));
      return;
    }
    if (handles) outHandles_.pop_front();
    outHead_ += static_cast<std::size_t>(n);
  }
  if (outboxEmptyLocked()) clearOutboxLocked();
}

PendingReply::PendingReply(std::weak_ptr<Connection> connection, std::uint64_t id, std::string_view method,
                           bool methodIsStatic)
    : connection_(std::move(connection)), id_(id), method_(method), pending_(true) {
  if (!methodIsStatic) {
    ownedMethod_ = std::make_unique<const std::string>(method);
    method_ = *ownedMethod_;
  }
}

PendingReply::PendingReply(PendingReply&& other) noexcept
    : connection_(std::move(other.connection_)),
      id_(other.id_),
      ownedMethod_(std::move(other.ownedMethod_)),
      method_(std::exchange(other.method_, {})),
      pending_(std::exchange(other.pending_, false)) {}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept {
  if (this != &other) {
    if (pending_) fail(IpcError::replyDropped(method_));
    connection_ = std::move(other.connection_);
    id_ = other.id_;
    ownedMethod_ = std::move(other.ownedMethod_);
    method_ = std::exchange(other.method_, {});
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

PendingReply::~PendingReply() {
  if (pending_) fail(IpcError::replyDropped(method_));
}

bool PendingReply::send(ValueList values) {
  if (!pending_) return false;
  pending_ = false;
  if (auto c = connection_.lock()) c->sendReply(id_, values, method_);
  return true;
}

bool PendingReply::fail(IpcError error) {
  if (!pending_) return false;
  pending_ = false;
  if (auto c = connection_.lock()) c->sendError(id_, std::move(error));
  return true;
}

}  // namespace parlix::platform
