// Turns a user's edits of injected text into wrong-to-correct pairs. Here: the test of
// whether an observed edit is a small, learnable correction rather than a rewrite. Pure;
// here because a session record's learning text applies it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Records/DiffRun.h"

namespace parlix {

// Pure functions; any thread.
class CorrectionExtractor {
 public:
  // One contiguous edit of a diff with the unchanged text just before and after it.
  struct EditCluster {
    std::string before;
    std::string removed;
    std::string inserted;
    std::string after;
  };

  struct CorrectionPair {
    std::string wrong;
    std::string correct;
  };

  // True when every edit of `diffRuns` (expected text to edited text) yields a
  // plausible correction within the form lengths, there are 1 to maxEditClusters edits,
  // and they make at most maxDistinctPairs distinct corrections (compared lower-cased).
  static bool isLearnableEdit(const std::vector<DiffRun>& diffRuns, int64_t minFormLength, int64_t maxFormLength,
                              int64_t maxEditClusters, int64_t maxDistinctPairs);

  // Clusters of non-equal runs; an equal run of word characters between two edits is
  // absorbed into one cluster.
  static std::vector<EditCluster> editClusters(const std::vector<DiffRun>& runs);
  // The pair a cluster yields: word-extended, trimmed, with matching word counts, within
  // the form lengths, not a case change, and with a plausible length ratio.
  static std::optional<CorrectionPair> candidatePair(const EditCluster& cluster, int64_t minFormLength,
                                                     int64_t maxFormLength);
  // Character counts of the two forms fit each other for their scripts.
  static bool isPlausibleLengthRatio(std::string_view wrong, std::string_view correct);
};

}  // namespace parlix
