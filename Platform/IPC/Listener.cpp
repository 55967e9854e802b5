// Listener: binding, the accept thread and the peer check of each connection.
#include "Platform/IPC/Listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/IPC/SocketHandles.h"
#include "Platform/Paths/Paths.h"

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxHandlesPerRead = 16;
// After accept fails for want of descriptors or memory: the first wait, doubled up to the last.
constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLongestBackoff{1000};

bool isResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

[[noreturn]] void fail(const std::string& name, std::string reason) {
  throw IpcFailure(IpcError::invalid("service named " + name, std::move(reason)));
}

bool bindTo(int fd, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Listener::Listener(PeerPolicy policy, Connection::Options options)
    : policy_(std::move(policy)), options_(options), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Listener::~Listener() { invalidate(); }

std::shared_ptr<Listener> Listener::forService(std::string serviceName, PeerPolicy policy,
                                               Connection::Options options) {
  std::shared_ptr<Listener> l(new Listener(std::move(policy), options));
  const std::string path = ServiceLocation::socketPath(serviceName).string();
  try {
    Paths::ensurePrivateDirectory(Paths::runtimeDir());
    Paths::ensurePrivateDirectory(ServiceLocation::socketFolder());
  } catch (const fs::filesystem_error& e) {
    fail(serviceName, std::string("runtime folder unusable: ") + e.what());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) fail(serviceName, std::string("socket failed: ") + std::strerror(errno));
  if (!bindTo(fd.get(), path)) {
    if (errno != EADDRINUSE) fail(serviceName, std::string("bind failed: ") + std::strerror(errno));
    int error = 0;
    if (ServiceLauncher::tryConnect(path, error)) fail(serviceName, "another instance already listens");
    // A socket left behind by an instance that died: replace it, but never unlink
    // anything that is not a socket.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) fail(serviceName, path + " is not a socket");
    ::unlink(path.c_str());
    if (!bindTo(fd.get(), path)) fail(serviceName, std::string("bind failed: ") + std::strerror(errno));
  }
  if (::listen(fd.get(), 128) != 0) fail(serviceName, std::string("listen failed: ") + std::strerror(errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    l->boundDevice_ = st.st_dev;
    l->boundInode_ = st.st_ino;
  }
  l->serviceName_ = std::move(serviceName);
  l->socketPath_ = path;
  l->socket_ = std::move(fd);
  return l;
}

std::shared_ptr<Listener> Listener::anonymous(PeerPolicy policy, Connection::Options options) {
  std::shared_ptr<Listener> l(new Listener(std::move(policy), options));
  int door[2];
  // A packet socket pair: every connect through the endpoint is one packet carrying one
  // handle, never merged with another.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, door) != 0) {
    throw IpcFailure(IpcError::invalid("anonymous listener", std::string("socketpair failed: ") + std::strerror(errno)));
  }
  l->socket_.reset(door[0]);
  l->endpoint_ = Endpoint(UniqueFd(door[1]));
  return l;
}

void Listener::setExportedObject(std::shared_ptr<IncomingHandler> object) {
  std::lock_guard lock(mutex_);
  exported_ = std::move(object);
}

void Listener::setAcceptHandler(AcceptHandler handler) {
  std::lock_guard lock(mutex_);
  acceptHandler_ = std::move(handler);
}

void Listener::setRefusalHandler(RefusalHandler handler) {
  std::lock_guard lock(mutex_);
  refusalHandler_ = std::move(handler);
}

void Listener::setLimits(PeerLimits limits) {
  std::lock_guard lock(mutex_);
  if (!resumed_) budget_ = std::make_shared<PeerBudget>(limits);
}

void Listener::resume() {
  std::lock_guard lock(mutex_);
  if (resumed_ || stopped_) return;
  resumed_ = true;
  acceptThread_ = std::thread(&Listener::acceptLoop, this);
}

void Listener::invalidateConnections() {
  std::vector<std::weak_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& weak : connections) {
    if (auto connection = weak.lock()) connection->invalidate();
  }
}

std::size_t Listener::connectionCount() const {
  std::lock_guard lock(mutex_);
  return budget_->connections();
}

void Listener::invalidate() {
  if (stopped_.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  if (!socketPath_.empty()) {
    // Remove the name only while it is still ours: a successor may have bound it anew.
    struct stat onDisk {};
    if (::lstat(socketPath_.c_str(), &onDisk) == 0 && onDisk.st_dev == boundDevice_ && onDisk.st_ino == boundInode_) {
      ::unlink(socketPath_.c_str());
    }
  }
  std::thread acceptThread;
  {
    std::lock_guard lock(mutex_);
    if (!resumed_) socket_.reset();
    acceptThread = std::move(acceptThread_);
  }
  if (acceptThread.joinable()) {
    // An accept or refusal handler that invalidates its own listener cannot wait for itself.
    if (acceptThread.get_id() == std::this_thread::get_id()) {
      acceptThread.detach();
    } else {
      acceptThread.join();
    }
  }
}

bool Listener::pause(std::chrono::milliseconds delay) {
  pollfd wake{wake_.get(), POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(delay.count()));
  return !stopped_;
}

void Listener::refuse(const PeerInfo& peer, const std::string& reason) {
  RefusalHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = refusalHandler_;
  }
  if (handler) handler(peer, reason);
}

void Listener::acceptLoop() {
  const bool named = !socketPath_.empty();
  alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerRead)];
  std::chrono::milliseconds backoff{0};
  // Blocks in poll() until a peer connects or invalidate() signals wake_.
  while (!stopped_) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stopped_) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (named) {
      UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) {
        backoff = std::chrono::milliseconds(0);
        admit(std::move(client));
        continue;
      }
      const int error = errno;
      if (!isResourceShortage(error)) continue;
      // The waiting peer stays in the backlog, so poll() would answer at once: wait for
      // descriptors to come free instead of spinning on the same failure.
      backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kLongestBackoff);
      refuse(PeerInfo{}, std::string("cannot accept: ") + std::strerror(error) + "; retrying in " +
                             std::to_string(backoff.count()) + " ms");
      if (!pause(backoff)) break;
      continue;
    }
    char byte = 0;
    iovec iov{&byte, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0 && isResourceShortage(errno)) {
      backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kLongestBackoff);
      refuse(PeerInfo{}, std::string("cannot take a connection: ") + std::strerror(errno));
      if (!pause(backoff)) break;
      continue;
    }
    if (n <= 0) break;
    backoff = std::chrono::milliseconds(0);
    if (msg.msg_flags & MSG_CTRUNC) refuse(PeerInfo{}, "handles sent to the endpoint were cut off");
    for (auto& handle : takeHandles(msg)) {
      // Only a stream socket is a connection; anything else sent to the door is closed.
      int type = 0;
      socklen_t length = sizeof type;
      if (::getsockopt(handle.get(), SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM) {
        admit(std::move(handle));
      }
    }
  }
  std::lock_guard lock(mutex_);
  socket_.reset();
}

void Listener::admit(UniqueFd socket) {
  PeerInfo peer = readPeer(socket.get(), policy_);
  std::shared_ptr<IncomingHandler> exported;
  AcceptHandler acceptHandler;
  std::shared_ptr<PeerBudget> budget;
  {
    std::lock_guard lock(mutex_);
    exported = exported_;
    acceptHandler = acceptHandler_;
    budget = budget_;
  }
  if (auto reason = refusalReason(peer, policy_)) {
    refuse(peer, *reason);
    return;  // closing the socket tells the peer
  }
  auto admission = budget->admit();
  if (!admission) {
    refuse(peer, "already " + std::to_string(budget->limits().maxConnections) + " connections");
    return;
  }
  auto connection = Connection::accepted(std::move(socket), std::move(peer), std::move(exported), options_, budget,
                                         std::move(admission));
  if (acceptHandler && !acceptHandler(connection)) {
    connection->invalidate();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
    connections_.push_back(connection);
  }
  connection->start();
}

}  // namespace parlix::platform
