// The base URLs users type for custom OpenAI-compatible and Cloudflare endpoints: their
// normalised form, the roots a model list may live at, and Cloudflare's account root.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlix {

// The parts of a URL as typed (the path stays percent-encoded). A value; any thread.
struct BaseURLComponents {
  std::string scheme;  // lower case
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<int> port;
  std::string percentEncodedPath;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // nullopt unless "scheme://[user[:password]@]host[:port][path][?query][#fragment]"
  // without blanks or control characters.
  static std::optional<BaseURLComponents> parse(const std::string& text);
  std::string string() const;
};

// Stateless; any thread.
struct ProviderBaseURLs {
  // Trimmed; "https://" added when no scheme was typed (plain "http://" for localhost,
  // 127.0.0.1 and ::1 then); only http or https; a host and no user, password or query;
  // the fragment dropped. nullopt when any step fails.
  static std::optional<BaseURLComponents> normalizedBaseURLComponents(const std::optional<std::string>& baseURL);
  // The normalised URL without a trailing "chat/completions", "models/search" or "models".
  static std::optional<std::string> normalizedRootURL(const std::optional<std::string>& baseURL);
  // The roots at which an OpenAI-compatible model list may live, most likely first, never
  // repeating one.
  static std::vector<std::string> candidateRoots(const std::optional<std::string>& baseURL);
  // ".../client/v4/accounts/<id>/ai/v1" on Cloudflare's API host over https without an
  // explicit port ("/v1" added after ".../ai"); nullopt for anything else.
  static std::optional<std::string> cloudflareAccountRoot(const std::optional<std::string>& baseURL);
  // The chat-completions URL of a base: the (Cloudflare account) root + "/chat/completions".
  static std::optional<std::string> chatCompletionsURL(const std::optional<std::string>& baseURL, bool cloudflare);
};

}  // namespace parlix
