// The app's side of the multi-process tests and benchmarks: connects to Tympan and Nexilo
// by name (each started on demand from the build's bin folder), hands Tympan's anonymous
// endpoint to Nexilo, and waits for single replies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "tools/Support/AnswerOf.h"

namespace parlix::test {

// Any thread.
class AppClient {
 public:
  AppClient();
  ~AppClient();

  OrchestratorProxy& nexilo() { return *nexilo_; }

  // Fetches Tympan's endpoint over a short-lived connection and registers it in Nexilo:
  // up to three tries, 0.5 s and then 1.0 s apart, as the app does. Throws the last
  // error after the third failure.
  void registerTympanEndpoint();

  // The processes at the other end; nullopt before a call reached them.
  std::optional<pid_t> nexiloPid() const;
  std::optional<pid_t> tympanPid();

  // Ends the connection to Nexilo, as the app does when it quits.
  void disconnect();

 private:
  std::shared_ptr<OrchestratorProxy> nexilo_;
};

}  // namespace parlix::test
