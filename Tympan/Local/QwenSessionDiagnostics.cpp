// The Qwen session's traces and diagnostics helpers.
#include "Tympan/Local/QwenSessionDiagnostics.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Tympan/Local/LocalText.h"
#include "Tympan/Local/QwenDisplayCandidateTests.h"
#include "Tympan/Local/QwenFinalCandidateDecision.h"

namespace parlix {
namespace {

using Tests = QwenDisplayCandidateTests;

constexpr std::array<std::string_view, 38> kSelectedDecodeKeys = {
    "agreement_ready_prefix_count",
    "confirmed_token_count",
    "display_prefix_text_len",
    "display_text_len",
    "final_provisional_text_len",
    "live_fullpass_probe_display_text_hash",
    "live_fullpass_probe_enabled",
    "live_fullpass_probe_matches_display",
    "live_fullpass_probe_ms",
    "live_fullpass_probe_text_hash",
    "live_fullpass_probe_text_len",
    "live_fullpass_probe_token_count",
    "prior_context_probe_audio_token_count",
    "prior_context_probe_display_text_hash",
    "prior_context_probe_enabled",
    "prior_context_probe_matches_display",
    "prior_context_probe_ms",
    "prior_context_probe_text_hash",
    "prior_context_probe_text_len",
    "prior_context_probe_token_count",
    "prior_context_probe_window_count",
    "promotion_count",
    "required_agreement_passes",
    "shadow_correction_enabled",
    "shadow_correction_ms",
    "shadow_correction_token_count",
    "suppressed_initial_empty_display_promotion_count",
    "suppressed_initial_short_latin_promotion_count",
    "token_logit_margin_count",
    "token_logit_margin_first",
    "token_logit_margin_mean",
    "token_logit_margin_min",
    "token_top1_ids",
    "token_top2_ids",
    "token_top1_texts",
    "token_top2_texts",
    "token_topk_ids",
    "token_topk_texts",
};

std::string textShape(std::string_view x) {
  if (x.empty()) return "empty";
  const bool cjk = local_text::containsCJKIdeograph(x);
  const bool latin = local_text::containsAsciiLetter(x);
  if (cjk && latin) return "mixed";
  if (cjk) return "cjk";
  if (latin) return "latin";
  return "other";
}

std::string decodeEvidence(const QwenSessionDiagnostics::Diagnostics& runtime) {
  if (Tests::hasPromotionEvidence(runtime)) return "promotion_or_confirmed";
  if (Tests::isAgreementReady(runtime)) return "agreement_ready";
  return "none";
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string QwenSessionDiagnostics::textHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, hash);
  return buffer;
}

std::string QwenSessionDiagnostics::stabilityRisk(std::string_view text, const std::vector<std::string>& hotwords,
                                                  bool hasPriorDisplay, const Diagnostics& runtime) {
  const std::string x = local_text::trimmed(text);
  if (x.empty()) return "empty";
  if (Tests::containsHotword(x, hotwords)) return "hotword_anchored";
  if (QwenFinalCandidates::isPathologicalCJKRepetition(x)) return "pathological_repetition";
  if (Tests::isFiller(x)) return "filler";
  if (Tests::hasRuntimeHotwords(hotwords) && Tests::containsAppMarker(x)) return "app_marker_without_hotword";
  const std::size_t n = Tests::cjkIdeographCount(x);
  const bool latin = local_text::containsAsciiLetter(x);
  if (decodeEvidence(runtime) != "none") return (n == 1 || n == 2) && !latin ? "short_cjk_backed" : "decode_backed";
  if (n >= 1 && local_text::characterCount(x) <= 4) return "short_cjk_unbacked";
  if (latin && Tests::alphanumericWordCount(x) <= 3) return "short_latin_unbacked";
  return hasPriorDisplay ? "prior_context" : "low";
}

QwenSessionDiagnostics::Diagnostics QwenSessionDiagnostics::traceDiagnostics(std::string_view text,
                                                                           const std::vector<std::string>& hotwords,
                                                                           bool hasPriorDisplay,
                                                                           const Diagnostics& runtime) {
  Diagnostics out;
  for (std::string_view key : kSelectedDecodeKeys) {
    const auto it = runtime.find(std::string(kDecodePrefix) + std::string(key));
    if (it != runtime.end()) out[std::string(key)] = it->second;
  }
  const std::string x = local_text::trimmed(text);
  out["decode_evidence"] = decodeEvidence(runtime);
  out["has_prior_display_context"] = flag(hasPriorDisplay);
  out["has_runtime_hotwords"] = flag(Tests::hasRuntimeHotwords(hotwords));
  out["hotword_context"] = flag(Tests::containsAppMarker(x));
  out["contains_hotword"] = flag(Tests::containsHotword(x, hotwords));
  out["stability_risk"] = stabilityRisk(x, hotwords, hasPriorDisplay, runtime);
  out["text_shape"] = textShape(x);
  return out;
}

QwenSessionDiagnostics::Diagnostics QwenSessionDiagnostics::decodeEntries(const Diagnostics& runtime) {
  Diagnostics out;
  for (const auto& [key, value] : runtime) {
    if (key.rfind(kDecodePrefix, 0) == 0) out[key] = value;
  }
  return out;
}

QwenSessionDiagnostics::Diagnostics QwenSessionDiagnostics::rekeyedDecodeEntries(const Diagnostics& decode,
                                                                               std::string_view label) {
  Diagnostics out;
  for (const auto& [key, value] : decode) {
    if (key.rfind(kDecodePrefix, 0) != 0) continue;
    out["swift_streaming_" + std::string(label) + "_decode_" + key.substr(kDecodePrefix.size())] = value;
  }
  return out;
}

std::string QwenSessionDiagnostics::droppedTracesJson(const std::vector<DroppedDisplayCandidateTrace>& traces) {
  try {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& trace : traces) {
      nlohmann::json object = {{"hash", trace.textHash},
                               {"index", trace.updateIndex},
                               {"len", trace.length},
                               {"reason", trace.reason}};
      if (trace.rawText) object["text"] = *trace.rawText;
      array.push_back(std::move(object));
    }
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::string QwenSessionDiagnostics::displayTracesJson(const std::vector<DisplayCandidateTrace>& traces) {
  try {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& trace : traces) {
      nlohmann::json object = {{"decision", trace.decision},
                               {"hash", trace.textHash},
                               {"index", trace.updateIndex},
                               {"len", trace.length},
                               {"reason", trace.reason}};
      if (trace.audioElapsedMs) object["audio_ms"] = *trace.audioElapsedMs;
      for (const auto& [key, value] : trace.diagnostics) object[key] = value;
      if (trace.rawText) object["text"] = *trace.rawText;
      if (trace.sourceText) {
        object["source_hash"] = textHash(*trace.sourceText);
        object["source_len"] = local_text::characterCount(*trace.sourceText);
        object["source_text"] = *trace.sourceText;
      }
      array.push_back(std::move(object));
    }
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "[]";
  }
}

}  // namespace parlix
