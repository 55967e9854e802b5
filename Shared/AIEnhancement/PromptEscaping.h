// Making captured text safe to copy into a prompt block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parlix {

// The text sanitised (invisible and control characters out, its last 8192 characters
// kept), bidirectional controls removed, every "parlix_" in any letter case turned into
// "parlix-" so that no copied text can form a tag of the prompt, "&", "<" and ">" written
// as entities, and then cut to its first maxCharacters characters (a negative maximum
// means no cut). Pure; any thread.
std::string promptEscapedText(std::string_view text, int64_t maxCharacters = -1);

// Every occurrence of `from` (not empty) replaced by `to`, left to right; the inserted
// text is not searched again.
std::string replacingOccurrences(std::string_view text, std::string_view from, std::string_view to);

}  // namespace parlix
