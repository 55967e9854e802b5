// Removes from a running hypothesis the beginning that was already committed as final, so
// that only the new part is shown or passed on.
#pragma once

#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
struct DisplayTextReducer {
  // The display text without the committed beginning and the blanks after it; when the
  // display text does not begin with the committed text character by character, a
  // lenient match that skips blanks and punctuation on both sides (letter case and all
  // other scalars exact) is tried. Unchanged when neither finds the whole committed text.
  static std::string stripCommittedPrefix(std::string_view display, std::string_view committed);
};

}  // namespace parlix
