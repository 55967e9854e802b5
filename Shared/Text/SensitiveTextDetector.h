// Tells whether a piece of text may hold credentials, contact or web addresses, or
// file paths, so that callers can keep it out of what is stored or sent to a model.
#pragma once

#include <string_view>

namespace parlix {

// Stateless apart from fixed word tables built once; any thread.
class SensitiveTextDetector {
 public:
  // An at sign, "://", "www." or a high-risk word (password, api_key, token=, bearer,
  // 密码, 密钥, …) anywhere, ignoring case.
  static bool looksHighRiskChunk(std::string_view text);
  // The stricter test: additionally any slash or backslash, or a last dotted piece that
  // is a web-address ending (shop.online, report.co; not node.js or version 1.2).
  static bool looksSensitiveOrAddressLike(std::string_view text);
  // Exactly (case-sensitive, untrimmed) an address ending or a sensitive word.
  static bool looksSensitiveToken(std::string_view text);
};

}  // namespace parlix
