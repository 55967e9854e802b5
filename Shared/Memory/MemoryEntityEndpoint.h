// The UUID that stands for a memory entity at an edge endpoint, the same in every process.
#pragma once

#include <string_view>

#include "Shared/Foundation/Uuid.h"

namespace parlix {

// Stateless; any thread.
class MemoryEntityEndpoint {
 public:
  // A version-8 UUID from the first 16 bytes of SHA-256 over
  // "parlix.memory.entity-endpoint.v1:" and the id's UTF-8 bytes, exactly as given.
  static Uuid uuid(std::string_view entityId);
};

}  // namespace parlix
