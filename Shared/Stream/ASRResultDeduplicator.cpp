// Identity keys and the best-version choice of the result de-duplication.
#include "Shared/Stream/ASRResultDeduplicator.h"

#include <string>
#include <unordered_map>

#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/NormalizedASREventKind.h"

namespace parlix {
namespace {

// Canonically equivalent keys are one key.
std::string identityKey(const AsrResult& result) {
  std::string key = result.streamId;
  key += '|';
  key += result.engineType.value_or("unknown");
  key += '|';
  key += UnicodeText::trimmingWhitespaceAndNewlines(result.text);
  return UnicodeText::canonicalKey(key);
}

bool beats(const AsrResult& newcomer, const AsrResult& recorded) {
  const int newRank = ASRResultDeduplicator::rank(newcomer);
  const int oldRank = ASRResultDeduplicator::rank(recorded);
  if (newRank != oldRank) return newRank > oldRank;
  const double newConfidence = newcomer.confidence.value_or(0);
  const double oldConfidence = recorded.confidence.value_or(0);
  if (newConfidence != oldConfidence) return newConfidence > oldConfidence;
  return UnicodeText::characterCount(newcomer.text) > UnicodeText::characterCount(recorded.text);
}

}  // namespace

int ASRResultDeduplicator::rank(const AsrResult& result) {
  if (NormalizedASREventKinds::from(result.metadata) == NormalizedASREventKind::sessionFinal) return 4;
  if (result.isUtteranceFinal.value_or(false)) return 3;
  if (result.isPartial) return *result.isPartial ? 1 : 2;
  return 0;
}

std::vector<AsrResult> ASRResultDeduplicator::deduplicate(const std::vector<AsrResult>& results) {
  if (results.size() < 2) return results;
  std::vector<AsrResult> kept;
  std::unordered_map<std::string, std::size_t> indexByKey;
  for (const auto& result : results) {
    const auto [it, inserted] = indexByKey.try_emplace(identityKey(result), kept.size());
    if (inserted) {
      kept.push_back(result);
    } else if (beats(result, kept[it->second])) {
      kept[it->second] = result;
    }
  }
  return kept;
}

}  // namespace parlix
