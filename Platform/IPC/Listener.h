// A listener: accepts connections to a named service or through an anonymous endpoint,
// checks each peer, and hands every accepted connection the one exported object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/IncomingCall.h"
#include "Platform/IPC/IpcValue.h"
#include "Platform/IPC/PeerInfo.h"
#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

// Owned by the service's main (kept for the life of the process) or by a test. Accepts on
// a thread of its own once resumed. Every accepted connection passed the peer check: the
// same uid (SO_PEERCRED) and, for a named service, an executable inside the trusted
// folders; refused peers are closed at once and see their connection invalidated.
// Configure before resume(); public methods: any thread.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Runs on the accept thread for every connection that passed the peer check, before
  // it reads anything: install handlers, count the client. Returning false closes it.
  using AcceptHandler = std::function<bool(const std::shared_ptr<Connection>& connection)>;
  using RefusalHandler = std::function<void(const PeerInfo& peer, const std::string& reason)>;

  // Binds the service's socket in the private runtime folder (a stale socket of a dead
  // instance is replaced). Throws IpcFailure when the name is invalid or another
  // instance already listens.
  static std::shared_ptr<Listener> forService(std::string serviceName, PeerPolicy policy,
                                              Connection::Options options = {});
  static std::shared_ptr<Listener> forService(std::string serviceName) {
    return forService(std::move(serviceName), PeerPolicy::forNamedService());
  }
  // A listener without a name: reachable only through endpoint().
  static std::shared_ptr<Listener> anonymous(PeerPolicy policy, Connection::Options options = {});
  static std::shared_ptr<Listener> anonymous() { return anonymous(PeerPolicy::forEndpoint()); }

  // The anonymous listener's endpoint (the same one on every call); invalid for a named
  // listener.
  Endpoint endpoint() const { return endpoint_; }
  const std::string& serviceName() const { return serviceName_; }

  void setExportedObject(std::shared_ptr<IncomingHandler> object);
  void setAcceptHandler(AcceptHandler handler);
  void setRefusalHandler(RefusalHandler handler);

  void resume();
  // Stops accepting and removes the socket name; accepted connections stay.
  void invalidate();

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  Listener(PeerPolicy policy, Connection::Options options);
  static void acceptLoop(std::shared_ptr<Listener> self);
  void admit(UniqueFd socket);

  const PeerPolicy policy_;
  const Connection::Options options_;
  std::string serviceName_;
  std::string socketPath_;
  dev_t boundDevice_ = 0;  // identity of the socket file we bound
  ino_t boundInode_ = 0;
  UniqueFd socket_;  // the listening socket, or the listener's end of the door
  Endpoint endpoint_;
  UniqueFd wake_;

  std::mutex mutex_;
  std::shared_ptr<IncomingHandler> exported_;
  AcceptHandler acceptHandler_;
  RefusalHandler refusalHandler_;
  bool resumed_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace parlix::platform
