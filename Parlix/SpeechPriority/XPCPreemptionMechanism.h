// The preemption mechanism over a control connection of its own to Refinex.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Parlix/SpeechPriority/ASRPreemptionMechanism.h"
#include "Platform/IPC/Connection.h"
#include "Platform/System/ProcessHandle.h"
#include "Shared/Protocols/RefinexProtocol.h"

namespace parlix {

// One per app, owned by the local language-model client. The control connection is made
// on first use and dropped on any failure (the next use makes a new one); its state is
// guarded by one lock that is never held across a call. Any thread.
//
// Hard preemption never trusts a number: a resolved target is the peer of the control
// connection over which Refinex just answered, pinned at once with a process handle; only
// that pinned process is ever signalled, and only when its executable is exactly our
// installed Refinex and it runs as our user.
class XPCPreemptionMechanism final : public ASRPreemptionMechanism,
                                     public std::enable_shared_from_this<XPCPreemptionMechanism> {
 public:
  struct Options {
    // Refinex by its service name (started on first use).
    std::function<std::shared_ptr<platform::Connection>()> connectRefinex;
    // The installed service's executable; by default "Refinex" beside the app.
    std::filesystem::path installedRefinex;
    std::chrono::milliseconds exitWait{750};
  };

  static std::shared_ptr<XPCPreemptionMechanism> make(Options options);
  static std::shared_ptr<XPCPreemptionMechanism> make() { return make({}); }
  ~XPCPreemptionMechanism() override;

  bool isReady() const override;
  awaitable<LocalMLXHaltEvidenceXPC> halt(std::string reason, int64_t timeoutMs) override;
  awaitable<void> resume(int64_t timeoutMs) override;
  awaitable<LocalMLXHardPreemptionTarget> resolveTarget(std::string reason, int64_t timeoutMs) override;
  awaitable<void> terminate(int32_t pid) override;
  void setASRWorkActive(bool active) override;
  void invalidateControlConnection() override { dropControlConnection(nullptr, true); }

 private:
  struct Control {
    std::shared_ptr<platform::Connection> connection;
    std::shared_ptr<RefinexProxy> proxy;
  };

  explicit XPCPreemptionMechanism(Options options);
  Control controlConnection();
  // Only when `connection` is the current one (any connection when null).
  void dropControlConnection(const std::shared_ptr<platform::Connection>& connection, bool invalidate);
  void markReady(const std::shared_ptr<platform::Connection>& connection);
  // Runs one request on the control connection within the time-out; a failure drops the
  // connection, a success marks it ready.
  template <class T, class Send>
  awaitable<T> request(int64_t timeoutMs, Send send);

  const Options options_;
  mutable std::mutex lock_;
  std::shared_ptr<platform::Connection> controlConnection_;
  bool isReady_ = false;
  std::shared_ptr<const platform::ProcessHandle> pinned_;  // the last resolved target
};

}  // namespace parlix
