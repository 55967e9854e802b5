// Cleaning of the Qwen3-ASR model's raw text: language headers, stray language markers
// and leading filler sounds.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread.
struct QwenTranscriptParsing {
  // The 31 names the model writes after "language" (the 30 languages and "None").
  static const std::set<std::string, std::less<>>& qwenLanguageNames();

  // Removes every "language <Name><asr_text>" header (one that starts the text or
  // follows punctuation or blanks), then a leading or trailing language marker, a
  // trailing lone "language" after punctuation, and, for a stream whose configured
  // language is not English, a text that is only "language" or "language."; trims.
  static std::string parseQwenTranscript(std::string_view text,
                                         const std::optional<std::string>& configuredLanguageCode);
  // Removes leading fillers (嗯 呃 啊 额 呐 唔 one character at a time; the whole words um,
  // uh, hmm, mmm) with the blanks and punctuation around them.
  static std::string stripLeadingFillers(std::string_view text);
  // "术语：" and the trimmed, non-empty hotwords joined with ", "; empty without any.
  static std::string qwenContextText(const std::vector<std::string>& hotwords);
};

}  // namespace parlix
