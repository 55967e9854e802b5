// Offsets of one text in UTF-16 units, code points and UTF-8 bytes.
#include "Platform/Desktop/TextOffsets.h"

namespace parlix::platform {

namespace {

// Length in bytes of the well-formed UTF-8 sequence at `i`, or 1 for a bad byte; sets
// `wide` when the code point needs a surrogate pair.
std::size_t sequenceAt(std::string_view s, std::size_t i, bool& wide) {
  const auto b = static_cast<unsigned char>(s[i]);
  wide = false;
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  wide = n == 4;
  return n;
}

}  // namespace

int64_t TextOffsets::utf16Length(std::string_view utf8) {
  int64_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    bool wide = false;
    i += sequenceAt(utf8, i, wide);
    units += wide ? 2 : 1;
  }
  return units;
}

int64_t TextOffsets::codePointCount(std::string_view utf8) {
  int64_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) {
    bool wide = false;
    i += sequenceAt(utf8, i, wide);
  }
  return count;
}

int64_t TextOffsets::utf16FromCodePoints(std::string_view utf8, int64_t codePoints) {
  int64_t units = 0;
  std::size_t i = 0;
  for (int64_t cp = 0; cp < codePoints && i < utf8.size(); ++cp) {
    bool wide = false;
    i += sequenceAt(utf8, i, wide);
    units += wide ? 2 : 1;
  }
  return units;
}

int64_t TextOffsets::codePointsFromUtf16(std::string_view utf8, int64_t units) {
  int64_t passed = 0;
  int64_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    bool wide = false;
    const std::size_t n = sequenceAt(utf8, i, wide);
    if (passed + (wide ? 2 : 1) > units) break;
    passed += wide ? 2 : 1;
    i += n;
    ++count;
  }
  return count;
}

std::size_t TextOffsets::bytesFromUtf16(std::string_view utf8, int64_t units) {
  int64_t passed = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    bool wide = false;
    const std::size_t n = sequenceAt(utf8, i, wide);
    if (passed + (wide ? 2 : 1) > units) break;
    passed += wide ? 2 : 1;
    i += n;
  }
  return i;
}

}  // namespace parlix::platform
