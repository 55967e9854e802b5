// Standard Base64 (RFC 4648 alphabet, with padding), as JSON carries bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread.
class Base64 {
 public:
  static std::string encode(std::span<const uint8_t> bytes);
  // Strict: length a multiple of 4, only alphabet characters, padding only at the end and
  // with zero bits behind it. nullopt for anything else.
  static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};

}  // namespace parlix
