// Whether each of our services answers: the app's start-up check, shown to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/Asio.h"

namespace parlix {

struct ServiceReach {
  enum class State { reached, unreachable, notInstalled };
  std::string serviceName;  // "com.tovan.parlix.orchestrator"
  std::string executable;   // "Nexilo"
  State state = State::unreachable;
  std::string detail;       // the peer's pid when reached, the reason otherwise
};

class ServiceProbe {
 public:
  static constexpr int64_t kAnswerTimeoutMs = 5000;

  // Any thread; resumes on the caller's executor. Calls the service's cheapest method,
  // starting the service on demand as any call would. The whole check runs on `worker`
  // and blocks it for at most the launch time-out plus kAnswerTimeoutMs; it ends its
  // connection even when the awaiting coroutine is gone, so joining `worker` ends every
  // check. A service whose executable is not installed beside the app is not started.
  static awaitable<ServiceReach> probe(std::string_view serviceName, asio::any_io_executor worker);
  // The three services, in the order Nexilo, Tympan, Refinex.
  static std::vector<std::string_view> serviceNames();
  // The executable behind a service name ("Nexilo"); empty for a name that is not ours.
  static std::string executableOf(std::string_view serviceName);
  // "Reached com.tovan.parlix.asr (Tympan, pid 12)", "Could not reach ...: reason",
  // "... is not installed": the log line of a result.
  static std::string describe(const ServiceReach& reach);
};

}  // namespace parlix
