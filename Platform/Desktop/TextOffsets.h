// Conversions between UTF-16 offsets, code-point offsets and UTF-8 byte offsets of one
// text: accessibility toolkits count text in different units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parlix::platform {

// Stateless; any thread. Ill-formed UTF-8 counts one code point (one UTF-16 unit) per
// bad byte. Offsets past the end clamp to the end.
struct TextOffsets {
  static int64_t utf16Length(std::string_view utf8);
  static int64_t codePointCount(std::string_view utf8);
  // The UTF-16 offset of the code point at `codePoints`.
  static int64_t utf16FromCodePoints(std::string_view utf8, int64_t codePoints);
  // The code-point offset of UTF-16 offset `units`; an offset inside a surrogate pair
  // counts the pair's code point as not yet passed.
  static int64_t codePointsFromUtf16(std::string_view utf8, int64_t units);
  // The byte offset of UTF-16 offset `units` (same rule inside a pair).
  static std::size_t bytesFromUtf16(std::string_view utf8, int64_t units);
};

}  // namespace parlix::platform
