// Whether a text holds Chinese, Japanese or Korean: kana, the unified ideographs with
// extension A, or Hangul syllables.
#pragma once

#include <string_view>

namespace parlix {

// Any thread. False for an empty text.
bool containsCJK(std::string_view text);

}  // namespace parlix
