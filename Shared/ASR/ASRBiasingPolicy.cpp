// Budgets, token estimates, crops and source rules of ASRBiasingPolicy.
#include "Shared/ASR/ASRBiasingPolicy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Routing = ASRBiasingPolicy::ChannelRouting;

constexpr EnumTable<Routing, 2> kRoutings{{{{Routing::off, "off"}, {Routing::r1, "r1"}}}};

double weight(char32_t scalar) { return ASRBiasingPolicy::isCJKLike(scalar) ? 2.0 : 0.3; }

}  // namespace

std::string_view ASRBiasingPolicy::rawValue(ChannelRouting routing) { return kRoutings.raw(routing); }

std::optional<ASRBiasingPolicy::ChannelRouting> ASRBiasingPolicy::channelRoutingFromRawValue(std::string_view raw) {
  return kRoutings.parse(raw);
}

ASRBiasingPolicy::Budget ASRBiasingPolicy::budget(EngineType engine) {
  using U = TextBudgetUnit;
  switch (engine) {
    case EngineType::speechAnalyzer: return {0, std::nullopt, U::none};
    case EngineType::appleSpeech: return {100, std::nullopt, U::none};
    case EngineType::deepgram: return {100, std::nullopt, U::none};
    case EngineType::soniox: return {500, sonioxMaxContextTokens, U::token};
    case EngineType::elevenLabs: return {50, elevenLabsPreviousTextChars, U::character};
    case EngineType::qwenASRSwiftStreaming: return {6, std::nullopt, U::none};
    case EngineType::nemotronASRSwiftStreaming: return {0, std::nullopt, U::none};
    case EngineType::voxtralASRSwiftStreaming: return {0, std::nullopt, U::none};
    case EngineType::groq: return {50, groqMaxPromptTokens, U::token};
    case EngineType::openRouter: return {0, std::nullopt, U::none};
    case EngineType::parlixCloud: return {500, parlixCloudMaxContextTokens, U::token};
  }
  return {0, std::nullopt, U::none};
}

int ASRBiasingPolicy::lexiconCap(const EngineCapability& capability) {
  return std::clamp(capability.maxTerms, 0, asrLexiconRequestCap);
}

bool ASRBiasingPolicy::isCJKLike(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

int ASRBiasingPolicy::estimateTokens(std::string_view text) {
  double sum = 0;
  for (char32_t c : UnicodeText::scalars(text)) sum += weight(c);
  return static_cast<int>(std::ceil(sum));
}

int ASRBiasingPolicy::estimateSonioxTokens(std::string_view text) {
  const auto scalarCount = static_cast<int>(UnicodeText::scalars(text).size());
  return std::max(estimateTokens(text), scalarCount);
}

std::string ASRBiasingPolicy::truncateToTokenBudget(std::string_view text, int maxTokens) {
  if (maxTokens <= 0 || text.empty()) return {};
  std::u32string kept;
  double sum = 0;
  for (char32_t c : UnicodeText::scalars(text)) {
    sum += weight(c);
    if (std::ceil(sum) > maxTokens) break;
    kept.push_back(c);
  }
  return UnicodeText::utf8(kept);
}

std::optional<std::string> ASRBiasingPolicy::cropGroqPrompt(const std::optional<std::string>& prompt) {
  if (!prompt) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*prompt);
  if (trimmed.empty()) return std::nullopt;
  const std::string cut = truncateToTokenBudget(trimmed, groqMaxPromptTokens);
  const std::string_view result = UnicodeText::trimmingWhitespaceAndNewlines(cut);
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

std::vector<std::string> ASRBiasingPolicy::cropDeepgramTerms(const std::vector<std::string>& terms) {
  const auto maxTerms = static_cast<std::size_t>(budget(EngineType::deepgram).maxTerms);
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  int total = 0;
  for (const auto& term : terms) {
    if (kept.size() >= maxTerms) break;
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(term);
    if (trimmed.empty() || seen.count(UnicodeText::canonicalKey(trimmed)) > 0) continue;
    const int cost = estimateTokens(trimmed);
    if (total + cost > deepgramMaxKeytermTokens) continue;
    total += cost;
    seen.insert(UnicodeText::canonicalKey(trimmed));
    kept.emplace_back(trimmed);
  }
  return kept;
}

bool ASRBiasingPolicy::canSendSourceText(std::string_view sourceRawValue, EngineType engine) {
  if (onDeviceOnlySourceRawValues().count(sourceRawValue) == 0) return true;
  return !EngineTypes::isCloudASR(engine);
}

const std::set<std::string, std::less<>>& ASRBiasingPolicy::onDeviceOnlySourceRawValues() {
  static const std::set<std::string, std::less<>> kSources = {"window_body_text", "selected_text", "coding_history",
                                                              "clipboard", "editor_file_path"};
  return kSources;
}

const std::set<EntrySource>& ASRBiasingPolicy::trustedAutoSources() {
  static const std::set<EntrySource> kTrusted = {EntrySource::manual, EntrySource::confirmedCorrection,
                                                 EntrySource::importedCSV, EntrySource::migratedHotword};
  return kTrusted;
}

const std::set<ASRContextFuelSource>& ASRBiasingPolicy::cloudAllowedFuelSources() {
  using S = ASRContextFuelSource;
  static const std::set<ASRContextFuelSource> kAll = {
      S::staticConfiguration, S::memoryPack,  S::focusedField,  S::windowTitle,      S::focusedApplication,
      S::contextDescription,  S::vibeSession, S::meetingTarget, S::recoverySnapshot};
  return kAll;
}

ASRBiasingPolicy::ChannelRouting ASRBiasingPolicy::channelRoutingFor(const char* environmentValue) {
  return environmentValue != nullptr && std::string_view(environmentValue) == "off" ? ChannelRouting::off
                                                                                     : ChannelRouting::r1;
}

ASRBiasingPolicy::ChannelRouting ASRBiasingPolicy::channelRouting() {
  // Read once: a later change of the environment has no effect until the process restarts.
  static const ChannelRouting kRouting = channelRoutingFor(std::getenv("PARLIX_ASR_CHANNEL_ROUTING"));
  return kRouting;
}

}  // namespace parlix
