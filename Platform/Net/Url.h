// Url: the parts of an absolute URL that networking code needs (RFC 3986 split, no I/O).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::platform {

struct UrlQueryItem {
  std::string name;                  // percent-decoded
  std::optional<std::string> value;  // percent-decoded; nullopt for "name" without "="
  bool operator==(const UrlQueryItem&) const = default;
};

// A value; any thread. Scheme and host are kept lower-cased; an IPv6 host is kept
// without its brackets. Path, query and fragment are kept as written.
class Url {
 public:
  // nullopt unless the text is "scheme://authority[/path][?query][#fragment]" with a
  // non-empty host, a port of 1-65535 when given, and no blanks or control characters.
  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }
  // The explicit port, else 443 for https/wss, 80 for http/ws, 0 for other schemes.
  uint16_t effectivePort() const;
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  // "path?query" as sent in a request line; "/" when the path is empty.
  std::string target() const;
  // The host as a request's Host header writes it: brackets around IPv6, ":port" when
  // the port is not the scheme's default.
  std::string hostHeader() const;
  // nullopt when the query holds a malformed percent escape.
  std::optional<std::vector<UrlQueryItem>> queryItems() const;
  bool isSecure() const { return scheme_ == "https" || scheme_ == "wss"; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
};

// Decodes %XX escapes; nullopt for a malformed escape. '+' stays '+'.
std::optional<std::string> percentDecode(std::string_view text);
// Escapes everything but RFC 3986 unreserved characters.
std::string percentEncode(std::string_view text);

}  // namespace parlix::platform
