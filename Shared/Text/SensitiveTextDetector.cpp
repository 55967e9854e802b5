// Substring and word-table tests for credential-, address- and path-like text.
#include "Shared/Text/SensitiveTextDetector.h"

#include <array>
#include <string>
#include <unordered_set>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr std::array<std::string_view, 9> kHighRiskSubstrings = {
    "api_key", "apikey", "password", "passwd", "secret", "token=", "bearer ", "密码", "密钥"};

const std::unordered_set<std::string_view>& addressEndings() {
  static const std::unordered_set<std::string_view> endings = {"app",  "biz", "cloud", "co",     "com",
                                                               "dev",  "info", "io",   "link",   "me",
                                                               "net",  "online", "org", "site", "xyz"};
  return endings;
}

const std::unordered_set<std::string_view>& sensitiveWords() {
  static const std::unordered_set<std::string_view> words = {"apikey", "password", "passwd", "secret",
                                                             "bearer", "密码",     "密钥"};
  return words;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool containsHighRiskSubstring(std::string_view lower) {
  for (std::string_view s : kHighRiskSubstrings) {
    if (contains(lower, s)) return true;
  }
  return false;
}

// The last non-empty piece between full stops is a web-address ending.
bool endsInAddressEnding(std::string_view lower) {
  std::size_t end = lower.size();
  while (end > 0 && lower[end - 1] == '.') --end;
  const std::size_t dot = lower.rfind('.', end == 0 ? 0 : end - 1);
  const std::size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
  return end > begin && addressEndings().count(lower.substr(begin, end - begin)) > 0;
}

}  // namespace

bool SensitiveTextDetector::looksHighRiskChunk(std::string_view text) {
  const std::string lower = UnicodeText::lowercased(text);
  return contains(lower, "@") || contains(lower, "://") || contains(lower, "www.") || containsHighRiskSubstring(lower);
}

bool SensitiveTextDetector::looksSensitiveOrAddressLike(std::string_view text) {
  const std::string lower = UnicodeText::lowercased(text);
  if (contains(lower, "@") || contains(lower, "://") || contains(lower, "www.")) return true;
  if (contains(lower, "/") || contains(lower, "\\")) return true;
  if (contains(lower, ".") && endsInAddressEnding(lower)) return true;
  return containsHighRiskSubstring(lower);
}

bool SensitiveTextDetector::looksSensitiveToken(std::string_view text) {
  return addressEndings().count(text) > 0 || sensitiveWords().count(text) > 0;
}

}  // namespace parlix
