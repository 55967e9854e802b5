// How decoded words become display text: the decoder knows neither case nor punctuation.
// Internal to the speech library.
#pragma once

#include <string>

#include "Platform/Speech/DecodingWorker.h"

namespace parlix::platform {

// The segment's words joined by spaces, with the pronoun "I" (and "I'm", "I'll", …)
// upper-cased; `capitalize` upper-cases the first letter, `fullStop` ends it with ".".
std::string formatSegment(const DecodedSegment& segment, bool capitalize, bool fullStop);

}  // namespace parlix::platform
