// The network gate on the kernel's route tables.
#include "Parlix/AI/AIVerificationNetworkGate.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace parlix {
namespace {

constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string field; in >> field;) out.push_back(field);
  return out;
}

std::optional<unsigned long> hex(const std::string& text) {
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool usable(const std::string& iface, unsigned long flags) {
  return iface != "lo" && (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ... (hex, after one header line)
bool ipv4Default(std::string_view table) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const auto f = fields(line);
    if (f.size() < 8) continue;
    const auto destination = hex(f[1]);
    const auto flags = hex(f[3]);
    const auto mask = hex(f[7]);
    if (destination == 0ul && mask == 0ul && flags && usable(f[0], *flags)) return true;
  }
  return false;
}

// dest prefixlen src srclen nexthop metric refcnt use flags iface (hex, no header)
bool ipv6Default(std::string_view table) {
  std::istringstream in{std::string(table)};
  for (std::string line; std::getline(in, line);) {
    const auto f = fields(line);
    if (f.size() < 10) continue;
    const bool anyDestination = f[0].find_first_not_of('0') == std::string::npos;
    const auto prefix = hex(f[1]);
    const auto flags = hex(f[8]);
    if (anyDestination && prefix == 0ul && flags && usable(f[9], *flags)) return true;
  }
  return false;
}

std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<bool> AIVerificationNetworkGate::hasDefaultRoute(std::optional<std::string_view> ipv4Routes,
                                                               std::optional<std::string_view> ipv6Routes) {
  if (!ipv4Routes && !ipv6Routes) return std::nullopt;
  return (ipv4Routes && ipv4Default(*ipv4Routes)) || (ipv6Routes && ipv6Default(*ipv6Routes));
}

awaitable<bool> AIVerificationNetworkGate::isNetworkLikelyReachable() {
  // procfs answers at once, so reading the tables needs no worker or time limit.
  const auto ipv4 = readFile("/proc/net/route");
  const auto ipv6 = readFile("/proc/net/ipv6_route");
  std::optional<std::string_view> v4 = ipv4 ? std::optional<std::string_view>(*ipv4) : std::nullopt;
  std::optional<std::string_view> v6 = ipv6 ? std::optional<std::string_view>(*ipv6) : std::nullopt;
  co_return hasDefaultRoute(v4, v6).value_or(true);
}

}  // namespace parlix
