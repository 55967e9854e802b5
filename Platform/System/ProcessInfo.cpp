// ProcessInfo on /proc, sysconf and uname.
#include "Platform/System/ProcessInfo.h"

#include <dirent.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace parlix::platform {
namespace {

int leadingNumber(const std::string& s) {
  int v = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  return v;
}

}  // namespace

pid_t ProcessInfo::pid() { return ::getpid(); }

std::optional<std::string> ProcessInfo::executablePath(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 1) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> ProcessInfo::currentExecutablePath() { return executablePath(::getpid()); }

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  OperatingSystemVersion v;
  std::stringstream parts(u.release);
  std::string piece;
  int* fields[] = {&v.major, &v.minor, &v.patch};
  for (int* field : fields) {
    if (!std::getline(parts, piece, '.')) break;
    *field = leadingNumber(piece);
  }
  return v;
}

std::string ProcessInfo::operatingSystemName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      std::string value = line.substr(12);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "Linux";
}

uint64_t ProcessInfo::physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

unsigned ProcessInfo::activeProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::string ProcessInfo::cpuBrand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      auto value = line.substr(colon + 1);
      const auto first = value.find_first_not_of(" \t");
      return first == std::string::npos ? std::string() : value.substr(first);
    }
  }
  return {};
}

std::vector<pid_t> ProcessInfo::allProcessIds() {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return ids;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
  }
  ::closedir(dir);
  return ids;
}

std::optional<ProcessUsage> ProcessInfo::usage(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  const auto close = content.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::stringstream fields(content.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  long long rssPages = 0;
  // Field 3 (state) is the first after ')'; utime is field 14, stime 15, rss 24.
  for (int index = 3; index <= 24 && fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 24) rssPages = std::strtoll(field.c_str(), nullptr, 10);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  ProcessUsage u;
  u.cpuTimeNs = ticks > 0 ? (utime + stime) * (1'000'000'000ULL / static_cast<unsigned long long>(ticks)) : 0;
  u.residentBytes = rssPages > 0 && pageSize > 0 ? static_cast<uint64_t>(rssPages) * static_cast<uint64_t>(pageSize) : 0;
  return u;
}

double ProcessInfo::uptimeSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool ProcessInfo::processExists(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace parlix::platform
