// The 64-bit FNV-1a hash of a text's bytes, written as 16 lower-case hex digits: what logs
// carry in place of texts they must not reveal (provider bodies, device identifiers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
inline uint64_t fnv1a64(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

inline std::string fnv1a64Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  uint64_t hash = fnv1a64(text);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

}  // namespace parlix
