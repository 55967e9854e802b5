// MemoryMonitor and its ResourceSampler on /proc.
#include "Shared/System/MemoryMonitor.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

using platform::ProcessInfo;

MemoryMonitor& MemoryMonitor::shared() {
  static MemoryMonitor* instance = new MemoryMonitor();
  return *instance;
}

MemoryMonitor::MemoryMonitor() : clock_([] { return std::chrono::steady_clock::now(); }) {}

void MemoryMonitor::setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  lastReportTime_.reset();
}

int64_t MemoryMonitor::getResidentMemoryMB() const {
  const auto usage = ProcessInfo::usage(ProcessInfo::pid());
  return usage ? static_cast<int64_t>(usage->residentBytes >> 20) : 0;
}

void MemoryMonitor::report(std::string_view context) {
  AppLogger::app().info(fmt::format("📊 Memory[{}]: {}MB", context, getResidentMemoryMB()));
}

void MemoryMonitor::reportIfNeeded(std::string_view context) {
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (lastReportTime_ && std::chrono::duration<double>(now - *lastReportTime_).count() < reportInterval) return;
    lastReportTime_ = now;
  }
  report(context);
}

void MemoryMonitor::forceReport(std::string_view context) {
  {
    std::lock_guard lock(mutex_);
    lastReportTime_ = clock_();
  }
  report(context);
}

MemoryMonitor::ResourceSampler::System MemoryMonitor::ResourceSampler::liveSystem() {
  return System{
      [] { return ProcessInfo::uptimeSeconds(); },
      [] { return ProcessInfo::allProcessIds(); },
      [](pid_t pid) { return ProcessInfo::executablePath(pid); },
      [](pid_t pid) -> std::optional<ProcessSample> {
        auto u = ProcessInfo::usage(pid);
        if (!u) return std::nullopt;
        return ProcessSample{u->cpuTimeNs, u->residentBytes};
      },
  };
}

MemoryMonitor::ResourceSampler::ResourceSampler()
    : ResourceSampler(ProcessInfo::pid(), ProcessInfo::currentExecutablePath().value_or(""), liveSystem()) {}

MemoryMonitor::ResourceSampler::ResourceSampler(pid_t mainPID, std::string mainExecutablePath, System system)
    : mainPID_(mainPID),
      mainExecutablePath_(std::move(mainExecutablePath)),
      system_(std::move(system)),
      lastDiscoveryUptime_(-std::numeric_limits<double>::infinity()) {}

MemoryMonitor::ResourceUsage MemoryMonitor::ResourceSampler::sample() {
  std::lock_guard lock(lock_);
  const double now = system_.uptimeSeconds();

  if (now - lastDiscoveryUptime_ >= 1.0) {
    // The services are the processes whose executables lie in the app's own folder.
    serviceProcessIDs_.clear();
    const auto slash = mainExecutablePath_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string prefix = mainExecutablePath_.substr(0, slash + 1);
      std::set<pid_t> found;
      for (pid_t pid : system_.allProcessIds()) {
        if (pid <= 0 || pid == mainPID_) continue;
        auto path = system_.executablePath(pid);
        if (path && path->rfind(prefix, 0) == 0 && path->find('/', prefix.size()) == std::string::npos) {
          found.insert(pid);
        }
      }
      serviceProcessIDs_.assign(found.begin(), found.end());
    }
    lastDiscoveryUptime_ = now;
  }

  std::set<pid_t> measured(serviceProcessIDs_.begin(), serviceProcessIDs_.end());
  measured.insert(mainPID_);
  std::map<pid_t, uint64_t> cpuByPID;
  uint64_t memory = 0;
  for (pid_t pid : measured) {
    auto s = system_.sample(pid);
    if (!s) continue;
    memory += s->memoryBytes;
    cpuByPID[pid] = s->cpuTimeNs;
  }

  const double elapsed = previousSampleUptime_ ? now - *previousSampleUptime_ : 0.0;
  double percent = 0;
  if (elapsed > 0) {
    uint64_t used = 0;
    for (const auto& [pid, cpu] : cpuByPID) {
      const auto previous = previousCPUTimeByPID_.find(pid);
      if (previous != previousCPUTimeByPID_.end() && cpu >= previous->second) used += cpu - previous->second;
    }
    percent = static_cast<double>(used) / (elapsed * 1e9) * 100.0;
  }
  previousCPUTimeByPID_ = std::move(cpuByPID);
  previousSampleUptime_ = now;
  return ResourceUsage{memory, percent, static_cast<int>(previousCPUTimeByPID_.size())};
}

void MemoryMonitor::ResourceSampler::reset() {
  std::lock_guard lock(lock_);
  serviceProcessIDs_.clear();
  lastDiscoveryUptime_ = -std::numeric_limits<double>::infinity();
  previousCPUTimeByPID_.clear();
  previousSampleUptime_.reset();
}

}  // namespace parlix
