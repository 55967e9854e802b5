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

Listener::~Listener() = default;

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

void Listener::resume() {
  std::lock_guard lock(mutex_);
  if (resumed_ || stopped_) return;
  resumed_ = true;
  std::thread(&Listener::acceptLoop, shared_from_this()).detach();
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
  std::lock_guard lock(mutex_);
  if (!resumed_) socket_.reset();
}

void Listener::acceptLoop(std::shared_ptr<Listener> self) {
  const bool named = !self->socketPath_.empty();
  alignas(cmsghdr) char control[handleControlBytes(kMaxHandlesPerRead)];
  while (!self->stopped_) {
    pollfd fds[2] = {{self->socket_.get(), POLLIN, 0}, {self->wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (self->stopped_) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (named) {
      UniqueFd client(::accept4(self->socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) self->admit(std::move(client));
      continue;
    }
    char byte = 0;
    iovec iov{&byte, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(self->socket_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    for (auto& handle : takeHandles(msg)) {
      // Only a stream socket is a connection; anything else sent to the door is closed.
      int type = 0;
      socklen_t length = sizeof type;
      if (::getsockopt(handle.get(), SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM) {
        self->admit(std::move(handle));
      }
    }
  }
  std::lock_guard lock(self->mutex_);
  self->socket_.reset();
}

void Listener::admit(UniqueFd socket) {
  PeerInfo peer = readPeer(socket.get(), policy_);
  std::shared_ptr<IncomingHandler> exported;
  AcceptHandler acceptHandler;
  RefusalHandler refusalHandler;
  {
    std::lock_guard lock(mutex_);
    exported = exported_;
    acceptHandler = acceptHandler_;
    refusalHandler = refusalHandler_;
  }
  if (auto reason = refusalReason(peer, policy_)) {
    if (refusalHandler) refusalHandler(peer, *reason);
    return;  // closing the socket tells the peer
  }
  auto connection = Connection::accepted(std::move(socket), std::move(peer), std::move(exported), options_);
  if (acceptHandler && !acceptHandler(connection)) {
    connection->invalidate();
    return;
  }
  connection->start();
}

}  // namespace parlix::platform
