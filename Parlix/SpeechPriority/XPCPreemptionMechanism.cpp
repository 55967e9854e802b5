// The control connection to Refinex, its halt, resume and target requests, and the checked
// end of Refinex's process.
#include "Parlix/SpeechPriority/XPCPreemptionMechanism.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/IPC/ServiceLocation.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

// What Refinex answered to a target request, with the process that answered it.
struct Prepared {
  int32_t reportedPid = 0;
  bool hasActiveWork = false;
  std::shared_ptr<const platform::ProcessHandle> peer;
};

std::filesystem::path defaultInstalledRefinex() {
  for (const auto& service : kServiceExecutables) {
    if (service.serviceName == kRefinexName) return platform::ServiceLocation::executableFolder() / service.executable;
  }
  return platform::ServiceLocation::executableFolder() / "Refinex";
}

bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::weakly_canonical(a, ec).lexically_normal() ==
         std::filesystem::weakly_canonical(b, ec).lexically_normal();
}

awaitable<LocalMLXHaltEvidenceXPC> sendHalt(std::shared_ptr<RefinexProxy> proxy, std::string reason) {
  auto call = [proxy, reason](Reply<std::optional<Data>> reply) { proxy->haltLocalMLXWork(reason, std::move(reply)); };
  const std::optional<Data> data = co_await awaitReply<std::optional<Data>>(call);
  if (!data) throw SharedError::xpcServiceUnavailable("haltLocalMLXWork returned no evidence");
  co_return CodableHelpers::decode<LocalMLXHaltEvidenceXPC>(textOf(*data));
}

awaitable<bool> sendResume(std::shared_ptr<RefinexProxy> proxy) {
  auto call = [proxy](Reply<> reply) { proxy->resumeLocalMLXWorkWithReply(std::move(reply)); };
  co_await awaitReply<>(call);
  co_return true;
}

awaitable<Prepared> sendPrepare(std::shared_ptr<RefinexProxy> proxy, std::string reason) {
  auto call = [proxy, reason](Reply<int32_t, bool> reply) {
    proxy->prepareLocalMLXHardPreemption(reason, std::move(reply));
  };
  const std::tuple<int32_t, bool> answer = co_await awaitReply<int32_t, bool>(call);
  Prepared prepared{std::get<0>(answer), std::get<1>(answer), nullptr};
  if (prepared.reportedPid < 2) throw SharedError::xpcServiceUnavailable("Refinex returned an invalid PID");
  // The answer just came over this link, so its peer is the process that answered; pin it
  // before anything else can happen to that pid.
  const auto peerPid = proxy->connection()->peerPid();
  std::optional<platform::ProcessHandle> handle;
  if (peerPid && !proxy->connection()->isInvalidated()) handle = platform::ProcessHandle::open(*peerPid);
  if (!handle) throw SharedError::xpcServiceUnavailable("Refinex answered from a process that is gone");
  prepared.peer = std::make_shared<const platform::ProcessHandle>(std::move(*handle));
  co_return prepared;
}

}  // namespace

std::shared_ptr<XPCPreemptionMechanism> XPCPreemptionMechanism::make(Options options) {
  if (!options.connectRefinex) options.connectRefinex = [] { return connectToService(kRefinexName); };
  if (options.installedRefinex.empty()) options.installedRefinex = defaultInstalledRefinex();
  return std::shared_ptr<XPCPreemptionMechanism>(new XPCPreemptionMechanism(std::move(options)));
}

XPCPreemptionMechanism::XPCPreemptionMechanism(Options options) : options_(std::move(options)) {}

XPCPreemptionMechanism::~XPCPreemptionMechanism() {
  if (controlConnection_) {
    controlConnection_->setInvalidationHandler({});
    controlConnection_->setInterruptionHandler({});
    controlConnection_->invalidate();
  }
}

bool XPCPreemptionMechanism::isReady() const {
  std::lock_guard lock(lock_);
  return isReady_;
}

XPCPreemptionMechanism::Control XPCPreemptionMechanism::controlConnection() {
  std::shared_ptr<platform::Connection> connection;
  {
    std::lock_guard lock(lock_);
    connection = controlConnection_;
  }
  if (!connection) {
    connection = options_.connectRefinex();
    // Both forget this connection (without invalidating it again) while it is current.
    auto forget = [weak = weak_from_this(), weakConnection = std::weak_ptr<platform::Connection>(connection)] {
      auto self = weak.lock();
      auto dead = weakConnection.lock();
      if (self && dead) self->dropControlConnection(dead, false);
    };
    connection->setInterruptionHandler(forget);
    connection->setInvalidationHandler(forget);
    std::lock_guard lock(lock_);
    if (controlConnection_) {
      // Another caller made one meanwhile: use theirs.
      connection->setInterruptionHandler({});
      connection->setInvalidationHandler({});
      connection->invalidate();
      connection = controlConnection_;
    } else {
      controlConnection_ = connection;
    }
  }
  return Control{connection, std::make_shared<RefinexProxy>(connection)};
}

void XPCPreemptionMechanism::dropControlConnection(const std::shared_ptr<platform::Connection>& connection,
                                                   bool invalidate) {
  std::shared_ptr<platform::Connection> dropped;
  {
    std::lock_guard lock(lock_);
    if (connection && connection != controlConnection_) return;
    dropped = std::move(controlConnection_);
    controlConnection_.reset();
    isReady_ = false;
  }
  if (dropped && invalidate) dropped->invalidate();
}

void XPCPreemptionMechanism::markReady(const std::shared_ptr<platform::Connection>& connection) {
  std::lock_guard lock(lock_);
  if (connection == controlConnection_) isReady_ = true;
}

template <class T, class Send>
awaitable<T> XPCPreemptionMechanism::request(int64_t timeoutMs, Send send) {
  Control control = controlConnection();
  std::optional<T> value;
  std::exception_ptr failure;
  try {
    T result = co_await withTimeout(static_cast<double>(timeoutMs) / 1000.0, send(control.proxy));
    value.emplace(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    dropControlConnection(control.connection, true);
    std::rethrow_exception(failure);
  }
  markReady(control.connection);
  co_return std::move(*value);
}

awaitable<LocalMLXHaltEvidenceXPC> XPCPreemptionMechanism::halt(std::string reason, int64_t timeoutMs) {
  auto send = [reason](std::shared_ptr<RefinexProxy> proxy) { return sendHalt(std::move(proxy), reason); };
  co_return co_await request<LocalMLXHaltEvidenceXPC>(timeoutMs, send);
}

awaitable<void> XPCPreemptionMechanism::resume(int64_t timeoutMs) {
  auto send = [](std::shared_ptr<RefinexProxy> proxy) { return sendResume(std::move(proxy)); };
  co_await request<bool>(timeoutMs, send);
}

awaitable<LocalMLXHardPreemptionTarget> XPCPreemptionMechanism::resolveTarget(std::string reason, int64_t timeoutMs) {
  auto send = [reason](std::shared_ptr<RefinexProxy> proxy) { return sendPrepare(std::move(proxy), reason); };
  Prepared prepared = co_await request<Prepared>(timeoutMs, send);
  const pid_t peerPid = prepared.peer->pid();
  if (prepared.reportedPid != peerPid) {
    AppLogger::app().warning(fmt::format(
        "[AI-ENH] asr_resolve_target pid_mismatch reported={} peer={}; the connection's peer is the target",
        prepared.reportedPid, peerPid));
  }
  {
    std::lock_guard lock(lock_);
    pinned_ = prepared.peer;
  }
  co_return LocalMLXHardPreemptionTarget{peerPid, prepared.hasActiveWork};
}

awaitable<void> XPCPreemptionMechanism::terminate(int32_t pid) {
  std::shared_ptr<const platform::ProcessHandle> target;
  {
    std::lock_guard lock(lock_);
    target = pinned_;
  }
  if (!target || target->pid() != pid) {
    throw SharedError::xpcServiceUnavailable(
        fmt::format("Refusing to terminate pid={}: not a process the control connection resolved", pid));
  }
  if (target->hasExited() || target->signal(0) == ESRCH) co_return;
  const auto executable = target->executable();
  const auto user = target->userId();
  if (!executable || !isSameFile(*executable, options_.installedRefinex) || user != ::geteuid()) {
    throw SharedError::xpcServiceUnavailable(fmt::format("Refusing to terminate non-Refinex pid={}", pid));
  }
  const int error = target->signal(SIGKILL);
  if (error == ESRCH) co_return;
  if (error != 0) {
    throw SharedError::xpcServiceUnavailable(fmt::format("Failed to terminate Refinex pid={} errno={}", pid, error));
  }
  const auto deadline = Clock::now() + options_.exitWait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (Clock::now() < deadline) {
    if (target->hasExited()) co_return;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(use_awaitable);
  }
  if (target->hasExited()) co_return;
  throw SharedError::xpcServiceUnavailable(fmt::format("Refinex pid={} did not exit after SIGKILL", pid));
}

void XPCPreemptionMechanism::setASRWorkActive(bool active) {
  controlConnection().proxy->setLocalMLXASRWorkActive(active);
}

}  // namespace parlix
