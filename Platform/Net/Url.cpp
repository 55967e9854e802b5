// Url: splitting, percent coding and query items.
#include "Platform/Net/Url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace parlix::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || !validScheme(text.substr(0, schemeEnd))) return std::nullopt;
  Url url;
  url.text_ = std::string(text);
  url.scheme_ = lower(text.substr(0, schemeEnd));

  std::string_view rest = text.substr(schemeEnd + 3);
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host_ = lower(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    url.host_ = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (url.host_.empty()) return std::nullopt;
  if (!portText.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    url.port_ = static_cast<uint16_t>(value);
  }

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  url.path_ = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) url.query_ = std::string(rest.substr(question + 1));
  return url;
}

uint16_t Url::effectivePort() const {
  if (port_) return *port_;
  if (scheme_ == "https" || scheme_ == "wss") return 443;
  if (scheme_ == "http" || scheme_ == "ws") return 80;
  return 0;
}

std::string Url::target() const {
  std::string out = path_.empty() ? "/" : path_;
  if (query_) out.append("?").append(*query_);
  return out;
}

std::string Url::hostHeader() const {
  std::string out = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  const bool defaultPort = !port_ || (isSecure() && *port_ == 443) || (!isSecure() && *port_ == 80);
  if (!defaultPort) out.append(":").append(std::to_string(*port_));
  return out;
}

std::optional<std::vector<UrlQueryItem>> Url::queryItems() const {
  std::vector<UrlQueryItem> items;
  if (!query_) return items;
  std::string_view rest = *query_;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      auto name = percentDecode(piece.substr(0, eq));
      if (!name) return std::nullopt;
      UrlQueryItem item{std::move(*name), std::nullopt};
      if (eq != std::string_view::npos) {
        auto value = percentDecode(piece.substr(eq + 1));
        if (!value) return std::nullopt;
        item.value = std::move(*value);
      }
      items.push_back(std::move(item));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return items;
}

}  // namespace parlix::platform
