// Whether a Unicode scalar is a Chinese, Japanese or Korean character.
#pragma once

namespace parlix {

// The ideographs alone: the unified block, extensions A and B, and the compatibility
// ideographs. CJK punctuation, full-width forms and later extensions are outside.
constexpr bool isCJKIdeograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

// The ideographs, kana, Hangul syllables and Hangul jamo.
constexpr bool isCJKBroad(char32_t c) {
  return isCJKIdeograph(c) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x1100 && c <= 0x11FF);
}

}  // namespace parlix
