// Removes repeated results from a batch of AsrResult that several engines produced for
// one stream.
#pragma once

#include <vector>

#include "Shared/ASR/AsrResult.h"

namespace parlix {

// Stateless; any thread.
struct ASRResultDeduplicator {
  // Results with the same stream, engine and trimmed text are one result; the best of
  // them (rank, then confidence, then length, then the earliest) stands in the place
  // where that result first appeared.
  static std::vector<AsrResult> deduplicate(const std::vector<AsrResult>& results);

  // 4 session final (by metadata), 3 utterance final, 2 final, 1 partial, 0 unknown.
  static int rank(const AsrResult& result);
};

}  // namespace parlix
