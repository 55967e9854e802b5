// The element handle shared by every accessibility implementation.
#include "Platform/Desktop/Accessibility.h"

namespace parlix::platform {

const std::string& AccessibleElement::identity() const {
  static const std::string none;
  return node_ ? node_->identity() : none;
}

}  // namespace parlix::platform
