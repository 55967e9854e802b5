// Who currently claims speech priority over the local language model: one lease per piece
// of recognition work, with idempotent acquire and release, handed to a setter.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Shared/ASR/ASRContextFuel.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/BackgroundTask.h"

namespace parlix {

// Owned by the session coordinator, a meeting stream or a recovery manager, for their
// lives. Main thread: every call and every await. An acquire or release may suspend on
// the setter while other calls run; a second acquire of a key whose first acquire is
// still waiting for the setter waits for that same outcome instead of calling it again.
class ASRResourceArbiter : public std::enable_shared_from_this<ASRResourceArbiter> {
 public:
  // Engages (true) or releases (false) priority for one lease key; throws when it could
  // not engage.
  using Setter = std::function<awaitable<void>(bool active, std::string reason)>;

  // Background releases of releaseAll run on `mainExecutor`.
  static std::shared_ptr<ASRResourceArbiter> make(Setter setter, asio::any_io_executor mainExecutor);

  // Throws the setter's error; the key is then not held.
  awaitable<void> acquireASRPriority(std::string identifier, ASRContextSurface surface);
  // Never throws; a failed release still forgets the key.
  awaitable<void> releaseASRPriority(std::string identifier, ASRContextSurface surface);
  // Forgets every key at once and releases each in the background; returns before any
  // setter runs.
  void releaseAll(const std::string& source);
  int activeLeaseCount() const { return static_cast<int>(leases_.size()); }
  bool holds(const std::string& key) const { return leases_.count(key) > 0; }

  // The local model engines that share the processor with the language model.
  static bool requiresASRPriority(const std::vector<EngineType>& engines);
  // "dictation:<id>", "fallback:<id>", "meeting:<id>", "replay:<id>".
  static std::string leaseKey(const std::string& identifier, ASRContextSurface surface);

 private:
  ASRResourceArbiter(Setter setter, asio::any_io_executor mainExecutor);
  awaitable<void> engage(std::string key);

  const Setter setter_;
  const asio::any_io_executor executor_;
  std::set<std::string> leases_;
  std::map<std::string, std::shared_ptr<BackgroundTask<void>>> acquiring_;
};

}  // namespace parlix
