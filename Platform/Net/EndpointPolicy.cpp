// EndpointPolicy: loopback checks and the override table.
#include "Platform/Net/EndpointPolicy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace parlix::platform {
namespace {

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::string, std::less<>>& table() {
  static std::map<std::string, std::string, std::less<>> t;
  return t;
}

bool honoured(const std::string& url) {
  const auto parsed = Url::parse(url);
  return parsed && EndpointPolicy::isLoopbackHost(parsed->host());
}

}  // namespace

bool EndpointPolicy::overridesEnabled() {
#ifdef PARLIX_TEST_BUILD
  return true;
#else
  return false;
#endif
}

bool EndpointPolicy::isLoopbackHost(std::string_view host) {
  std::string h(host);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "localhost.") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

#ifdef PARLIX_TEST_BUILD
std::string EndpointPolicy::environmentVariable(std::string_view name) {
  std::string var = "PARLIX_TEST_ENDPOINT_";
  for (unsigned char c : name) var.push_back(std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_');
  return var;
}
#endif

bool EndpointPolicy::setOverride(std::string_view name, std::optional<std::string> url) {
  if (!overridesEnabled()) return false;
  std::lock_guard lock(tableMutex());
  if (!url) {
    if (auto it = table().find(name); it != table().end()) table().erase(it);
    return true;
  }
  if (!honoured(*url)) return false;
  table()[std::string(name)] = std::move(*url);
  return true;
}

std::optional<std::string> EndpointPolicy::override(std::string_view name) {
#ifdef PARLIX_TEST_BUILD
  {
    std::lock_guard lock(tableMutex());
    if (auto it = table().find(name); it != table().end()) return it->second;
  }
  const char* fromEnvironment = std::getenv(environmentVariable(name).c_str());
  if (fromEnvironment && honoured(fromEnvironment)) return std::string(fromEnvironment);
#else
  // The programs a user runs neither know nor read the override variables.
  (void)name;
#endif
  return std::nullopt;
}

std::string EndpointPolicy::resolve(std::string_view name, std::string_view defaultUrl) {
  if (auto url = override(name)) return *url;
  return std::string(defaultUrl);
}

bool EndpointPolicy::isAllowedWebSocketUrl(const Url& url) {
  return url.scheme() == "wss" || (url.scheme() == "ws" && isLoopbackHost(url.host()));
}

}  // namespace parlix::platform
