// The Qwen final candidate decision.
#include "Tympan/Local/QwenFinalCandidateDecision.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Shared/Text/UnicodeText.h"
#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

constexpr const char* kPathological = "pathological_cjk_repetition";

FinalCandidateDecision fallback(std::string_view confirmed, std::string_view published) {
  if (!confirmed.empty() && !QwenFinalCandidates::isPathologicalCJKRepetition(confirmed))
    return {std::string(confirmed), "best_effort", std::string(kPathological) + "_fallback_to_confirmed", "confirmed"};
  if (!published.empty() && !QwenFinalCandidates::isPathologicalCJKRepetition(published))
    return {std::string(published), "best_effort", std::string(kPathological) + "_fallback_to_published", "published"};
  return {"", "hallucination_suppressed", kPathological, "silence_drop"};
}

}  // namespace

bool QwenFinalCandidates::hasSemanticContent(std::string_view text) {
  for (char32_t scalar : UnicodeText::scalars(text)) {
    if (local_text::isCJKIdeograph(scalar) || local_text::isAlphanumeric(scalar)) return true;
  }
  return false;
}

bool QwenFinalCandidates::containsCJKIdeograph(std::string_view text) { return local_text::containsCJKIdeograph(text); }

bool QwenFinalCandidates::isPathologicalCJKRepetition(std::string_view text) {
  std::u32string ideographs;
  for (char32_t scalar : UnicodeText::scalars(text)) {
    if (local_text::isCJKIdeograph(scalar)) ideographs.push_back(scalar);
  }
  const std::size_t n = ideographs.size();
  if (n < 12) return false;
  std::map<char32_t, std::size_t> counts;
  for (char32_t c : ideographs) ++counts[c];
  std::size_t highest = 0;
  for (const auto& [c, count] : counts) highest = std::max(highest, count);
  if (highest >= 8 && double(highest) / double(n) >= 0.35) return true;
  for (std::size_t k = 2; k <= 4; ++k) {
    if (n < 4 * k) continue;
    std::map<std::u32string, std::size_t> grams;
    for (std::size_t i = 0; i + k <= n; ++i) ++grams[ideographs.substr(i, k)];
    for (const auto& [gram, g] : grams) {
      if (g < 4) continue;
      if (double(std::min(k * g, n)) / double(n) >= 0.75) return true;
    }
  }
  return false;
}

FinalCandidateDecision QwenFinalCandidates::decideFinalCandidate(const std::optional<std::string>& endedText,
                                                                 std::string_view confirmed, std::string_view published,
                                                                 bool hasAudioEnergyEvidence) {
  if (!hasAudioEnergyEvidence) return {"", "hallucination_suppressed", "no_audio_energy_evidence", "silence_drop"};
  const std::string ended = endedText.value_or("");
  if (ended.empty()) {
    if (!confirmed.empty()) {
      if (isPathologicalCJKRepetition(confirmed)) return fallback(confirmed, published);
      return {std::string(confirmed), "precommit_trusted", "upstream_ended_empty_fallback_to_confirmed", "confirmed"};
    }
    if (isPathologicalCJKRepetition(published)) return fallback(confirmed, published);
    return {std::string(published), "best_effort", "upstream_ended_empty_fallback_to_published", "published"};
  }
  const std::size_t e = local_text::characterCount(ended);
  const std::size_t c = local_text::characterCount(confirmed);
  const std::size_t p = local_text::characterCount(published);
  if (hasSemanticContent(ended)) {
    if (c == 0 && p == 0 && e <= 6)
      return {"", "hallucination_suppressed", "upstream_ended_short_no_confirm_no_publish", "silence_drop"};
    if (isPathologicalCJKRepetition(ended)) return fallback(confirmed, published);
    if (p >= 1 && p > 2 * e && !isPathologicalCJKRepetition(published))
      return {std::string(published), "best_effort", "upstream_ended_truncated_vs_published", "published"};
    return {ended, "covered", "upstream_ended_received", "ended"};
  }
  const bool publishedPathological = isPathologicalCJKRepetition(published);
  const bool confirmedPathological = isPathologicalCJKRepetition(confirmed);
  if (hasSemanticContent(published) && !publishedPathological)
    return {std::string(published), "best_effort", "upstream_ended_contentless_vs_published", "published"};
  if (hasSemanticContent(confirmed) && !confirmedPathological)
    return {std::string(confirmed), "best_effort", "upstream_ended_contentless_vs_confirmed", "confirmed"};
  if (publishedPathological || confirmedPathological)
    return {"", "hallucination_suppressed", kPathological, "silence_drop"};
  return {"", "hallucination_suppressed", "upstream_ended_contentless_no_semantic_context", "silence_drop"};
}

}  // namespace parlix
