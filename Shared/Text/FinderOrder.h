// The order in which a file manager lists names: runs of digits compared by value
// ("model-9" before "model-10"), letter case ignored, the user's locale for the rest.
#pragma once

#include <string_view>

namespace parlix {

// Stateless; any thread.
class FinderOrder {
 public:
  // Negative, zero or positive as a sorts before, with or after b. Texts that differ
  // only in letter case compare equal, so a stable sort keeps their order.
  static int compare(std::string_view a, std::string_view b);
  static bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }
};

}  // namespace parlix
