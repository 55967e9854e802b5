// How much biasing input each engine accepts and how input is cut to fit: the budgets per
// engine, the token estimates, the Deepgram key-term and Groq prompt crops, which captured
// text may leave the machine, and the process-wide routing of biasing channels.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/ASR/ASRContextFuel.h"
#include "Shared/ASR/EngineCapability.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/EntrySource.h"

namespace parlix {

// Stateless; any thread. The static sets and the routing are built once, safely under
// concurrent first use, and never change.
struct ASRBiasingPolicy {
  enum class TextBudgetUnit { none, character, token };

  struct Budget {
    int maxTerms = 0;
    std::optional<int> maxTextBudget;  // in textBudgetUnit; absent when the engine takes no free text
    TextBudgetUnit textBudgetUnit = TextBudgetUnit::none;
    bool operator==(const Budget&) const = default;
  };

  enum class ChannelRouting { off, r1 };
  static std::string_view rawValue(ChannelRouting routing);  // "off", "r1"
  static std::optional<ChannelRouting> channelRoutingFromRawValue(std::string_view raw);

  static constexpr int sonioxMaxContextTokens = 7000;
  static constexpr int parlixCloudMaxContextTokens = 500;
  static constexpr int elevenLabsPreviousTextChars = 49;
  static constexpr int deepgramMaxKeytermTokens = 500;
  static constexpr int groqMaxPromptTokens = 224;
  static constexpr int asrLexiconRequestCap = 15;

  static Budget budget(EngineType engine);
  // The capability's maxTerms within 0 … asrLexiconRequestCap.
  static int lexiconCap(const EngineCapability& capability);

  // CJK unified ideographs (and extension A), kana, Hangul syllables and compatibility
  // ideographs; not full-width punctuation or Hangul jamo.
  static bool isCJKLike(char32_t scalar);
  // 2 per CJK-like scalar, 0.3 per other scalar, summed and rounded up.
  static int estimateTokens(std::string_view text);
  // The larger of estimateTokens and the scalar count.
  static int estimateSonioxTokens(std::string_view text);
  // The longest prefix, in whole scalars, whose rounded-up estimate fits maxTokens.
  static std::string truncateToTokenBudget(std::string_view text, int maxTokens);
  // Trimmed, cut to groqMaxPromptTokens, trimmed again; nullopt when nothing is left.
  static std::optional<std::string> cropGroqPrompt(const std::optional<std::string>& prompt);
  // Trimmed, blank and repeated terms dropped, terms that would push the total estimate
  // past deepgramMaxKeytermTokens skipped (later cheaper ones may still fit), at most
  // Deepgram's maxTerms kept; input order.
  static std::vector<std::string> cropDeepgramTerms(const std::vector<std::string>& terms);

  // Text of an on-device-only source goes only to engines that are not cloud engines.
  static bool canSendSourceText(std::string_view sourceRawValue, EngineType engine);
  // "window_body_text", "selected_text", "coding_history", "clipboard", "editor_file_path".
  static const std::set<std::string, std::less<>>& onDeviceOnlySourceRawValues();
  // The memory-entry origins whose entries count as trusted terms.
  static const std::set<EntrySource>& trustedAutoSources();
  // The fuel sources whose fuels may reach a cloud engine (all of them).
  static const std::set<ASRContextFuelSource>& cloudAllowedFuelSources();

  // Fixed on first use from PARLIX_ASR_CHANNEL_ROUTING for the life of the process.
  static ChannelRouting channelRouting();
  // The rule behind it: exactly "off" gives off; anything else, or no value, gives r1.
  static ChannelRouting channelRoutingFor(const char* environmentValue);
};

}  // namespace parlix
