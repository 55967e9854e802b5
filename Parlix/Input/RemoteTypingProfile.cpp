// Chunking and pacing of typed text.
#include "Parlix/Input/RemoteTypingProfile.h"

#include <algorithm>

#include "Platform/Desktop/TextOffsets.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::vector<std::string> RemoteTypingProfile::chunks(std::string_view text) const {
  std::vector<std::string> out;
  std::string current;
  int64_t length = 0;
  for (std::string_view character : UnicodeText::characters(text)) {
    const int64_t units = platform::TextOffsets::utf16Length(character);
    if (!current.empty() && length + units > chunkSize) {
      out.push_back(std::move(current));
      current.clear();
      length = 0;
    }
    current += character;
    length += units;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

int64_t RemoteTypingProfile::delayAfterChunkMs(std::string_view chunk) const {
  const auto characters = static_cast<int64_t>(UnicodeText::characterCount(chunk));
  const bool lineBreak = chunk.find_first_of("\n\r") != std::string_view::npos;
  return std::max<int64_t>(characters, 1) * charDelayMs + (lineBreak ? newlineDelayMs : 0);
}

}  // namespace parlix
