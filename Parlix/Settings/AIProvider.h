// The sources of a language model that rewriting, minutes, consolidation and reply
// suggestions can use, with each provider's fixed facts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// Declared order is allCases() and the provider order of selected configurations.
enum class AIProvider {
  openAI, anthropic, openRouter, groq, cerebras, xAI, gemini, deepSeek, cloudflare, nvidia, ollama,
  localMLX, customOpenAI, parlixCloud, grokSubscription, codexSubscription,
};

inline constexpr EnumTable<AIProvider, 16> kAIProviderTable{{{
    {AIProvider::openAI, "openAI"},
    {AIProvider::anthropic, "anthropic"},
    {AIProvider::openRouter, "openRouter"},
    {AIProvider::groq, "groq"},
    {AIProvider::cerebras, "cerebras"},
    {AIProvider::xAI, "xAI"},
    {AIProvider::gemini, "gemini"},
    {AIProvider::deepSeek, "deepseek"},
    {AIProvider::cloudflare, "cloudflare"},
    {AIProvider::nvidia, "nvidia"},
    {AIProvider::ollama, "ollama"},
    {AIProvider::localMLX, "local_mlx"},
    {AIProvider::customOpenAI, "customOpenAI"},
    {AIProvider::parlixCloud, "parlix_cloud"},
    {AIProvider::grokSubscription, "grok_subscription"},
    {AIProvider::codexSubscription, "codex_subscription"},
}}};

// The own cloud's failures to expect before calling it.
enum class ParlixCloudPreflightFailure { insufficientCredit, deactivated };

// Properties of AIProvider; constant apart from the own cloud's base address and the
// local model list. Any thread.
struct AIProviders {
  static const std::array<AIProvider, 16>& allCases();
  static std::string_view rawValue(AIProvider provider) { return kAIProviderTable.raw(provider); }
  static std::optional<AIProvider> fromRawValue(std::string_view raw) { return kAIProviderTable.parse(raw); }
  // Position in allCases().
  static std::size_t order(AIProvider provider) { return static_cast<std::size_t>(provider); }

  static std::string_view displayName(AIProvider provider);
  static std::string_view iconName(AIProvider provider);
  static std::optional<std::string_view> recommendedReason(AIProvider provider);
  // The default chat endpoint; empty when the base comes from the account, the runtime or
  // the agent.
  static std::string baseURL(AIProvider provider);
  static std::string_view defaultModel(AIProvider provider);
  static std::vector<std::string> staticModels(AIProvider provider);
  static std::optional<std::string_view> customBaseURLPlaceholder(AIProvider provider);
  static std::optional<std::string_view> signupURL(AIProvider provider);

  static bool requiresAPIKey(AIProvider provider);
  static bool supportsModelFetching(AIProvider provider);
  static bool supportsCustomBaseURL(AIProvider provider);
  static bool isOpenAICompatible(AIProvider provider);
  static bool isLocal(AIProvider provider);
  static bool isSubscriptionAgent(AIProvider provider);

  // None when the own cloud is not offered; deactivated without a device credential;
  // insufficientCredit when the credit ran out.
  static std::optional<ParlixCloudPreflightFailure> parlixCloudPreflightFailure();
  // Groq's qwen/qwen3-32b (trimmed, any letter case) is not offered for rewriting.
  static bool isBlockedModel(std::string_view model, AIProvider provider);

  // The model ids the local runtime supports: the built-in list of localMLX. Set by the
  // local model store; empty until then.
  static void setLocalModelIDs(std::vector<std::string> modelIDs);
};

void to_json(nlohmann::json& j, AIProvider provider);
// Any string that is no raw value throws UnknownRawValueError.
void from_json(const nlohmann::json& j, AIProvider& provider);

}  // namespace parlix

template <>
struct std::hash<parlix::AIProvider> {
  std::size_t operator()(parlix::AIProvider p) const noexcept { return static_cast<std::size_t>(p); }
};
