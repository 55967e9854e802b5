// The caret rectangle from the extents of the neighbouring characters.
#include "Platform/Desktop/CaretExtents.h"

namespace parlix::platform {

namespace {

bool usable(const std::optional<Rect>& r) {
  // Toolkits answer (0, 0, 0, 0) or negative positions for characters they do not lay out.
  return r && r->isFinite() && r->height > 0 && !(r->x == 0 && r->y == 0 && r->width == 0);
}

}  // namespace

std::optional<Rect> caretExtents(Accessibility& accessibility, const AccessibleElement& e) {
  const auto caret = accessibility.caretOffset(e);
  if (!caret || *caret < 0) return std::nullopt;
  const auto count = accessibility.characterCount(e).value_or(0);
  if (*caret < count) {
    if (auto at = accessibility.characterExtents(e, *caret); usable(at)) return Rect{at->x, at->y, 0, at->height};
  }
  if (*caret > 0) {
    if (auto before = accessibility.characterExtents(e, *caret - 1); usable(before)) {
      return Rect{before->maxX(), before->y, 0, before->height};
    }
  }
  return std::nullopt;
}

}  // namespace parlix::platform
