// The traces of a Qwen3-ASR streaming session's display decisions and the pieces of its
// final diagnostic metadata: text hash, trace diagnostics, decode-diagnostics capture
// and the JSON forms of the traces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

struct DroppedDisplayCandidateTrace {
  int64_t updateIndex = 0;
  std::string reason;
  int64_t length = 0;
  std::string textHash;
  std::optional<std::string> rawText{};
  bool operator==(const DroppedDisplayCandidateTrace&) const = default;
};

struct DisplayCandidateTrace {
  int64_t updateIndex = 0;
  std::string decision;  // "publish" or "drop"
  std::string reason;
  int64_t length = 0;
  std::string textHash;
  std::optional<int64_t> audioElapsedMs{};
  std::optional<std::string> rawText{};
  std::optional<std::string> sourceText{};
  std::map<std::string, std::string> diagnostics{};
  bool operator==(const DisplayCandidateTrace&) const = default;
};

// Pure functions; any thread.
struct QwenSessionDiagnostics {
  using Diagnostics = std::map<std::string, std::string>;

  static constexpr std::size_t kDroppedTraceCap = 8;
  static constexpr std::size_t kDisplayTraceCap = 32;
  static constexpr std::string_view kDecodePrefix = "swift_streaming_decode_";

  // 64-bit FNV-1a of the UTF-8 bytes as 16 lower-case hexadecimal digits.
  static std::string textHash(std::string_view text);
  // The selected decode keys of the runtime map (prefix removed) and the computed keys
  // (decode_evidence, has_prior_display_context, has_runtime_hotwords, hotword_context,
  // contains_hotword, stability_risk, text_shape) for the trace's text.
  static Diagnostics traceDiagnostics(std::string_view text, const std::vector<std::string>& hotwords,
                                      bool hasPriorDisplay, const Diagnostics& runtime);
  static std::string stabilityRisk(std::string_view text, const std::vector<std::string>& hotwords,
                                   bool hasPriorDisplay, const Diagnostics& runtime);
  // The entries whose key starts with the decode prefix.
  static Diagnostics decodeEntries(const Diagnostics& runtime);
  // "swift_streaming_decode_<rest>" → "swift_streaming_<label>_decode_<rest>"; others dropped.
  static Diagnostics rekeyedDecodeEntries(const Diagnostics& decode, std::string_view label);
  // Compact JSON arrays with sorted keys; "[]" when serialisation fails.
  static std::string droppedTracesJson(const std::vector<DroppedDisplayCandidateTrace>& traces);
  static std::string displayTracesJson(const std::vector<DisplayCandidateTrace>& traces);
};

}  // namespace parlix
