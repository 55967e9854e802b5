// The audio the crash child stores for a session: its size and bytes follow from the id,
// so the test can tell a whole file from a truncated or foreign one.
#pragma once

#include <cstdint>
#include <vector>

#include "Shared/Foundation/Uuid.h"

namespace parlix::test {

inline std::vector<uint8_t> crashAudio(const Uuid& id) {
  const auto& b = id.bytes();
  const std::size_t size = 20'000 + (static_cast<std::size_t>(b[0]) << 8 | b[1]) * 4;  // 20 KB to 280 KB
  std::vector<uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(b[i % 16] + i / 16);
  return out;
}

}  // namespace parlix::test
