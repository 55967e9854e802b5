// Facts about this machine and its processes, read from /proc, /sys and uname.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlix::platform {

struct OperatingSystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// CPU time and memory of one process at one moment.
struct ProcessUsage {
  uint64_t cpuTimeNs = 0;        // user + system time
  uint64_t residentBytes = 0;    // resident set size
};

// Stateless; every call asks the system afresh. Any thread.
class ProcessInfo {
 public:
  static pid_t pid();
  // The executable of a process (/proc/<pid>/exe); nullopt when unreadable.
  static std::optional<std::string> executablePath(pid_t pid);
  static std::optional<std::string> currentExecutablePath();
  // The running kernel's release as major.minor.patch (uname); the parts that are not
  // numbers count as 0.
  static OperatingSystemVersion operatingSystemVersion();
  // The distribution's PRETTY_NAME from /etc/os-release, else "Linux".
  static std::string operatingSystemName();
  static uint64_t physicalMemoryBytes();
  static unsigned activeProcessorCount();
  // The CPU model name from /proc/cpuinfo, or "" when absent.
  static std::string cpuBrand();
  // Every process id on the system.
  static std::vector<pid_t> allProcessIds();
  // nullopt when the process does not exist or cannot be read.
  static std::optional<ProcessUsage> usage(pid_t pid);
  // Seconds since boot, monotonic.
  static double uptimeSeconds();
  // True when a process with this id exists (signal 0 does not fail with "no such process").
  static bool processExists(pid_t pid);
};

}  // namespace parlix::platform
