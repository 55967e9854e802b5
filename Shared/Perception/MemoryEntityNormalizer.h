// The comparison form of entity names and learned terms that the memory shares: one key
// for spellings that differ only in outer blanks, bidirectional marks, width or case.
#pragma once

#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
class MemoryEntityNormalizer {
 public:
  // Removes exactly the eleven bidirectional controls U+200E, U+200F, U+202A…U+202E and
  // U+2066…U+2069; every other scalar stays, in order.
  static std::string removingBidiControls(std::string_view text);
  // White space and line breaks trimmed at both ends, then the bidirectional controls
  // removed, then NFKC, then lower-cased without language rules ("Straße" stays
  // "straße"). Inner white space is kept.
  static std::string foldedKey(std::string_view text);
  // True for the eleven scalars removingBidiControls drops.
  static bool isBidiControl(char32_t scalar);
};

}  // namespace parlix
