// Resident memory of this process at chosen moments, and the CPU and memory use of the
// whole application (the app and the services that lie beside it in the install).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// One shared instance. Any thread; each report decision is one atomic step.
class MemoryMonitor {
 public:
  static MemoryMonitor& shared();

  // Logs "📊 Memory[<context>]: <n>MB" at most once every 30 seconds.
  void reportIfNeeded(std::string_view context);
  // Logs the line now and restarts the 30-second window.
  void forceReport(std::string_view context);
  // Resident size in whole mebibytes; 0 when unreadable.
  int64_t getResidentMemoryMB() const;

  static constexpr double reportInterval = 30.0;

  struct ResourceUsage {
    uint64_t memoryFootprintBytes = 0;
    double cpuPercent = 0;  // of wall-clock time since the previous sample; may exceed 100
    int processCount = 0;
    bool operator==(const ResourceUsage&) const = default;
  };

  // Samples the app together with its service processes. Any thread; samples never interleave.
  class ResourceSampler {
   public:
    struct ProcessSample {
      uint64_t cpuTimeNs = 0;
      uint64_t memoryBytes = 0;
    };
    // The system seen by the sampler; replaceable so tests can script processes and time.
    struct System {
      std::function<double()> uptimeSeconds;
      std::function<std::vector<pid_t>()> allProcessIds;
      std::function<std::optional<std::string>(pid_t)> executablePath;
      std::function<std::optional<ProcessSample>(pid_t)> sample;
    };
    static System liveSystem();

    ResourceSampler();
    ResourceSampler(pid_t mainPID, std::string mainExecutablePath, System system);

    ResourceUsage sample();
    // Back to the first-sample state: rediscovery, and 0 percent next time.
    void reset();

   private:
    std::mutex lock_;
    pid_t mainPID_;
    std::string mainExecutablePath_;
    System system_;
    std::vector<pid_t> serviceProcessIDs_;
    double lastDiscoveryUptime_;
    std::map<pid_t, uint64_t> previousCPUTimeByPID_;
    std::optional<double> previousSampleUptime_;
  };

  // For tests: the clock that decides the 30-second window.
  void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

 private:
  MemoryMonitor();
  void report(std::string_view context);

  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> lastReportTime_;  // absent: the distant past
  std::function<std::chrono::steady_clock::time_point()> clock_;
};

}  // namespace parlix
