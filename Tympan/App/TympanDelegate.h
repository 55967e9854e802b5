// What both of the speech service's listeners do with every connection they accept.
#pragma once

#include <memory>

#include "Platform/IPC/Connection.h"
#include "Tympan/Service/Tympan.h"

namespace parlix {

// Owned by the entry point for the life of the process; installed as the accept handler
// of the named and the anonymous listener. Runs on the listeners' accept threads and the
// connections' threads.
class TympanDelegate {
 public:
  explicit TympanDelegate(std::shared_ptr<Tympan> sharedService) : sharedService_(std::move(sharedService)) {}

  const std::shared_ptr<Tympan>& sharedService() const { return sharedService_; }

  // Counts the client and arranges that its end is counted once. Always accepts: who may
  // connect at all is the listener's peer check.
  bool shouldAcceptNewConnection(const std::shared_ptr<platform::Connection>& connection);

 private:
  std::shared_ptr<Tympan> sharedService_;
};

}  // namespace parlix
