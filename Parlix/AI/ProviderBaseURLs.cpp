// Normalisation of typed base URLs and the roots derived from them.
#include "Parlix/AI/ProviderBaseURLs.h"

#include <algorithm>
#include <charconv>

#include "Parlix/AI/ProviderEndpoints.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// The normalised components with any known endpoint suffix cut from their path.
struct Trimmed {
  BaseURLComponents components;
  std::string path;  // without leading and trailing slashes
  bool suffixed = false;
};

std::optional<Trimmed> trimmedBase(const std::optional<std::string>& baseURL) {
  auto components = ProviderBaseURLs::normalizedBaseURLComponents(baseURL);
  if (!components) return std::nullopt;
  Trimmed t{*components, std::string(trimSlashes(components->percentEncodedPath)), false};
  for (std::string_view suffix : {"chat/completions", "models/search", "models"}) {
    const bool whole = t.path == suffix;
    const bool tail = t.path.size() > suffix.size() && t.path.ends_with(suffix) &&
                      t.path[t.path.size() - suffix.size() - 1] == '/';
    if (!whole && !tail) continue;
    t.path = std::string(trimSlashes(std::string_view(t.path).substr(0, t.path.size() - suffix.size())));
    t.suffixed = true;
    break;
  }
  return t;
}

std::string urlWithPath(BaseURLComponents components, const std::string& path) {
  components.percentEncodedPath = path.empty() ? "" : "/" + path;
  return std::string(trimSlashes(components.string()));
}

}  // namespace

std::optional<BaseURLComponents> BaseURLComponents::parse(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return std::nullopt;
  BaseURLComponents out;
  out.scheme = asciiLower(std::string_view(text).substr(0, schemeEnd));
  if (!std::isalpha(static_cast<unsigned char>(out.scheme[0]))) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(schemeEnd + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.percentEncodedPath = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const auto colon = userInfo.find(':');
    out.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = std::string(userInfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (!portText.empty()) {
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) return std::nullopt;
    out.port = port;
  }
  return out;
}

std::string BaseURLComponents::string() const {
  std::string out = scheme + "://";
  if (user) {
    out += *user;
    if (password) out += ":" + *password;
    out += "@";
  }
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port) out += ":" + std::to_string(*port);
  out += percentEncodedPath;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<BaseURLComponents> ProviderBaseURLs::normalizedBaseURLComponents(const std::optional<std::string>& baseURL) {
  if (!baseURL) return std::nullopt;
  std::string text(UnicodeText::trimmingWhitespaceAndNewlines(*baseURL));
  if (text.empty()) return std::nullopt;
  const bool schemeAdded = text.find("://") == std::string::npos;
  if (schemeAdded) text = "https://" + text;
  auto components = BaseURLComponents::parse(text);
  if (!components) return std::nullopt;
  if (components->scheme != "https" && components->scheme != "http") return std::nullopt;
  if (components->host.empty() || components->user || components->password || components->query) return std::nullopt;
  const std::string host = asciiLower(components->host);
  if (schemeAdded && (host == "localhost" || host == "127.0.0.1" || host == "::1")) components->scheme = "http";
  components->fragment.reset();
  return components;
}

std::optional<std::string> ProviderBaseURLs::normalizedRootURL(const std::optional<std::string>& baseURL) {
  const auto t = trimmedBase(baseURL);
  if (!t) return std::nullopt;
  return urlWithPath(t->components, t->path);
}

std::vector<std::string> ProviderBaseURLs::candidateRoots(const std::optional<std::string>& baseURL) {
  const auto t = trimmedBase(baseURL);
  if (!t) return {};
  const auto parts = pathComponents(t->path);
  const std::string last = parts.empty() ? "" : asciiLower(parts.back());
  const bool versioned = last == "v1" || last == "v1beta";
  const std::string parent = parts.empty() ? "" : joined(parts, parts.size() - 1);
  const std::string versionedPath = t->path.empty() ? "v1" : t->path + "/v1";
  std::vector<std::string> paths;
  if (versioned) {
    paths = {t->path, parent};
  } else if (t->suffixed) {
    paths = {t->path, versionedPath};
  } else {
    paths = {versionedPath, t->path};
  }
  std::vector<std::string> roots;
  for (const auto& path : paths) {
    std::string root = urlWithPath(t->components, path);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  return roots;
}

std::optional<std::string> ProviderBaseURLs::cloudflareAccountRoot(const std::optional<std::string>& baseURL) {
  const auto root = normalizedRootURL(baseURL);
  if (!root) return std::nullopt;
  const auto components = BaseURLComponents::parse(*root);
  const auto api = BaseURLComponents::parse(ProviderEndpoints::apiHost(AIProvider::cloudflare));
  if (!components || !api) return std::nullopt;
  // Cloudflare's API host over https with no explicit port (a test build's loopback fake
  // stands in for it with its own scheme and port).
  if (components->scheme != api->scheme || asciiLower(components->host) != asciiLower(api->host) ||
      components->port != api->port) {
    return std::nullopt;
  }
  auto parts = pathComponents(components->percentEncodedPath);
  for (auto& part : parts) part = asciiLower(part);
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  if (parts[0] != "client" || parts[1] != "v4" || parts[2] != "accounts" || parts[3].empty() || parts[4] != "ai") {
    return std::nullopt;
  }
  if (parts.size() == 6) {
    if (parts[5] != "v1") return std::nullopt;
    return root;
  }
  return *root + "/v1";
}

std::optional<std::string> ProviderBaseURLs::chatCompletionsURL(const std::optional<std::string>& baseURL,
                                                                bool cloudflare) {
  const auto root = cloudflare ? cloudflareAccountRoot(baseURL) : normalizedRootURL(baseURL);
  if (!root) return std::nullopt;
  return *root + "/chat/completions";
}

}  // namespace parlix
