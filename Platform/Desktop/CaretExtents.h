// Where the text caret of a focused field is on the screen, from the extents of the
// characters around it.
#pragma once

#include <optional>

#include "Platform/Desktop/Accessibility.h"

namespace parlix::platform {

// The caret of `e` as a rectangle of width 0 at the left edge of the character after
// the caret, or at the right edge of the character before it when the caret ends the
// text; screen coordinates, top-left origin. nullopt when the element has no caret or
// its application gives no usable extents (a zero-sized or off-screen answer).
// Accessibility thread.
std::optional<Rect> caretExtents(Accessibility& accessibility, const AccessibleElement& e);

}  // namespace parlix::platform
