// JSON of MemoryASRDebugTrace.
#include "Shared/Records/MemoryASRDebugTrace.h"

#include "Shared/Foundation/SharedError.h"

namespace parlix {

void to_json(nlohmann::json& j, const MemoryASRDebugTrace& trace) { j = trace.body; }

void from_json(const nlohmann::json& j, MemoryASRDebugTrace& trace) {
  if (!j.is_object()) throw SharedError::decodingFailed("MemoryASRDebugTrace: expected an object");
  trace.body = j;
}

}  // namespace parlix
