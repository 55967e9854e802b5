// How decoded words become display text.
#include "Platform/Speech/TranscriptFormatting.h"

#include <cctype>

namespace parlix::platform {

namespace {

bool isPronounI(const std::string& word) { return word == "i" || word.rfind("i'", 0) == 0; }

}  // namespace

std::string formatSegment(const DecodedSegment& segment, bool capitalize, bool fullStop) {
  std::string out;
  for (const auto& word : segment.words) {
    if (!out.empty()) out += ' ';
    const size_t at = out.size();
    out += word.text;
    if (isPronounI(word.text)) out[at] = 'I';
  }
  if (out.empty()) return out;
  // The dictionary's words are lower-case ASCII.
  if (capitalize) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  if (fullStop) out += '.';
  return out;
}

}  // namespace parlix::platform
