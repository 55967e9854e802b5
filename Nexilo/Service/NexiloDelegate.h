// The listener side of the orchestrator: every accepted client connection gets the one
// shared Nexilo object and is counted in and, once, out.
#pragma once

#include <memory>

#include "Nexilo/Service/Nexilo.h"
#include "Platform/IPC/Listener.h"

namespace parlix {

// Owned by the process's main (or a test) for the life of the listener. Any thread.
class NexiloDelegate {
 public:
  explicit NexiloDelegate(std::shared_ptr<Nexilo> service);

  // Exports the shared object on `listener` and counts its clients. Call before resume().
  void attach(platform::Listener& listener);
  const std::shared_ptr<Nexilo>& sharedService() const { return sharedService_; }

 private:
  std::shared_ptr<Nexilo> sharedService_;
};

}  // namespace parlix
