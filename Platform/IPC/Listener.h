// A listener: accepts connections to a named service or through an anonymous endpoint,
// checks each peer, and hands every accepted connection the one exported object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/IncomingCall.h"
#include "Platform/IPC/IpcValue.h"
#include "Platform/IPC/PeerBudget.h"
#include "Platform/IPC/PeerInfo.h"
#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

// Owned by the service's main or by a test. Accepts on a thread of its own once resumed;
// invalidate() (or the destructor) stops and joins that thread. Every accepted
// connection passed the peer check: the same uid (SO_PEERCRED) and, for a named service,
// an executable inside the trusted folders; refused peers are closed at once and see
// their connection invalidated. At most PeerLimits::maxConnections accepted connections
// live at once; more are refused. When the process runs out of descriptors the accept
// loop waits a little before it tries again instead of spinning. Every refusal goes to
// the refusal handler. Configure before resume(); public methods: any thread.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Runs on the accept thread for every connection that passed the peer check, before
  // it reads anything: install handlers, count the client. Returning false closes it.
  using AcceptHandler = std::function<bool(const std::shared_ptr<Connection>& connection)>;
  // A refused peer (its pid 0 when accept itself failed) and why. Runs on the accept thread.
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
  void setLimits(PeerLimits limits);

  void resume();
  // Stops accepting, removes the socket name and joins the accept thread; accepted
  // connections stay.
  void invalidate();
  // Invalidates every accepted connection still live; returns once their threads ended.
  void invalidateConnections();
  // Accepted connections whose link is still live.
  std::size_t connectionCount() const;

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  Listener(PeerPolicy policy, Connection::Options options);
  void acceptLoop();
  void admit(UniqueFd socket);
  void refuse(const PeerInfo& peer, const std::string& reason);
  // Waits on the wake descriptor alone; false when stopped meanwhile.
  bool pause(std::chrono::milliseconds delay);

  const PeerPolicy policy_;
  const Connection::Options options_;
  std::string serviceName_;
  std::string socketPath_;
  dev_t boundDevice_ = 0;  // identity of the socket file we bound
  ino_t boundInode_ = 0;
  UniqueFd socket_;  // the listening socket, or the listener's end of the door
  Endpoint endpoint_;
  UniqueFd wake_;

  mutable std::mutex mutex_;
  std::shared_ptr<IncomingHandler> exported_;
  AcceptHandler acceptHandler_;
  RefusalHandler refusalHandler_;
  std::shared_ptr<PeerBudget> budget_ = std::make_shared<PeerBudget>(PeerLimits{});
  std::vector<std::weak_ptr<Connection>> connections_;  // accepted; pruned as they end
  bool resumed_ = false;
  std::atomic<bool> stopped_{false};
  std::thread acceptThread_;
};

}  // namespace parlix::platform
