// The memory entries one prompt used, carried with the prompt so that feedback on the
// rewrite can reach them.
#pragma once

#include <vector>

#include "Shared/Foundation/Uuid.h"

namespace parlix {

// A value; any thread.
struct MemoryFeedbackAttribution {
  std::vector<Uuid> entryIds;

  bool operator==(const MemoryFeedbackAttribution&) const = default;
};

}  // namespace parlix
