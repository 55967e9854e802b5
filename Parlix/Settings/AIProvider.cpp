// Provider facts: names, endpoints, model lists, flags, and the own-cloud preflight.
#include "Parlix/Settings/AIProvider.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Shared/Cloud/ParlixCloudEndpoints.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::mutex gLocalModelsMutex;
std::vector<std::string> gLocalModelIDs;

bool isOneOf(AIProvider p, std::initializer_list<AIProvider> set) {
  for (AIProvider q : set) {
    if (p == q) return true;
  }
  return false;
}

}  // namespace

const std::array<AIProvider, 16>& AIProviders::allCases() {
  static constexpr std::array<AIProvider, 16> cases = kAIProviderTable.cases();
  return cases;
}

std::string_view AIProviders::displayName(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI: return "OpenAI";
    case AIProvider::anthropic: return "Anthropic";
    case AIProvider::openRouter: return "OpenRouter";
    case AIProvider::groq: return "Groq";
    case AIProvider::cerebras: return "Cerebras";
    case AIProvider::xAI: return "xAI";
    case AIProvider::gemini: return "Google";
    case AIProvider::deepSeek: return "DeepSeek";
    case AIProvider::cloudflare: return "Cloudflare";
    case AIProvider::nvidia: return "NVIDIA";
    case AIProvider::ollama: return "Ollama（本地）";
    case AIProvider::localMLX: return "Local MLX（端侧）";
    case AIProvider::customOpenAI: return "自定义 OpenAI 兼容";
    case AIProvider::parlixCloud: return "Parlix Cloud";
    case AIProvider::grokSubscription: return "Grok 订阅";
    case AIProvider::codexSubscription: return "Codex 订阅";
  }
  return "";
}

std::string_view AIProviders::iconName(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI: return "provider_openai";
    case AIProvider::anthropic: return "provider_anthropic";
    case AIProvider::openRouter: return "provider_openrouter";
    case AIProvider::groq: return "provider_groq";
    case AIProvider::cerebras: return "provider_cerebras";
    case AIProvider::xAI: return "provider_xai";
    case AIProvider::gemini: return "provider_gemini";
    case AIProvider::deepSeek: return "provider_deepseek";
    case AIProvider::cloudflare: return "provider_cloudflare";
    case AIProvider::nvidia: return "provider_nvidia";
    case AIProvider::ollama: return "provider_ollama";
    case AIProvider::localMLX:
    case AIProvider::customOpenAI: return "provider_custom";
    case AIProvider::parlixCloud: return "BrandLogo";
    case AIProvider::grokSubscription: return "provider_xai";
    case AIProvider::codexSubscription: return "provider_openai";
  }
  return "";
}

std::optional<std::string_view> AIProviders::recommendedReason(AIProvider provider) {
  switch (provider) {
    case AIProvider::groq: return "免费额度·超低延迟";
    case AIProvider::ollama: return "本地运行·完全免费";
    case AIProvider::localMLX: return "端侧离线·无需密钥";
    default: return std::nullopt;
  }
}

std::string AIProviders::baseURL(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI: return "https://api.openai.com/v1/chat/completions";
    case AIProvider::anthropic: return "https://api.anthropic.com/v1/messages";
    case AIProvider::openRouter: return "https://openrouter.ai/api/v1/chat/completions";
    case AIProvider::groq: return "https://api.groq.com/openai/v1/chat/completions";
    case AIProvider::cerebras: return "https://api.cerebras.ai/v1/chat/completions";
    case AIProvider::xAI: return "https://api.x.ai/v1/chat/completions";
    case AIProvider::gemini: return "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions";
    case AIProvider::deepSeek: return "https://api.deepseek.com/chat/completions";
    case AIProvider::nvidia: return "https://integrate.api.nvidia.com/v1/chat/completions";
    case AIProvider::ollama: return "http://127.0.0.1:11434/api/chat";
    case AIProvider::parlixCloud: return defaultParlixCloudBaseURL() + "/v1/chat/completions";
    default: return "";
  }
}

std::string_view AIProviders::defaultModel(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI: return "gpt-5.5";
    case AIProvider::anthropic: return "claude-opus-4-8";
    case AIProvider::openRouter: return "openai/gpt-4o-mini";
    case AIProvider::groq: return "openai/gpt-oss-120b";
    case AIProvider::cerebras: return "zai-glm-4.7";
    case AIProvider::xAI: return "grok-4.3";
    case AIProvider::gemini: return "gemini-3.1-flash-lite";
    case AIProvider::deepSeek: return "deepseek-v4-flash";
    case AIProvider::cloudflare: return "@cf/zai-org/glm-4.7-flash";
    case AIProvider::nvidia: return "meta/llama-3.1-8b-instruct";
    case AIProvider::ollama: return "llama3.2";
    case AIProvider::localMLX: return "mlx-community/gemma-4-e2b-it-4bit";
    case AIProvider::parlixCloud: return "parlix-ai-1";
    default: return "";
  }
}

std::vector<std::string> AIProviders::staticModels(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI:
      return {"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.4-nano", "gpt-5", "gpt-5-mini", "gpt-5-nano",
              "gpt-4.1", "gpt-4.1-mini", "gpt-4.1-nano"};
    case AIProvider::anthropic:
      return {"claude-opus-4-8", "claude-opus-4-7", "claude-sonnet-4-6", "claude-haiku-4-5-20251001"};
    case AIProvider::groq:
      return {"openai/gpt-oss-120b", "openai/gpt-oss-20b", "llama-3.3-70b-versatile", "llama-3.1-8b-instant"};
    case AIProvider::cerebras: return {"zai-glm-4.7", "gpt-oss-120b"};
    case AIProvider::xAI:
      return {"grok-4.3", "grok-4.20-multi-agent-0309", "grok-4.20-0309-non-reasoning", "grok-4.20-0309-reasoning"};
    case AIProvider::gemini:
      return {"gemini-3.1-flash-lite", "gemini-3.5-flash", "gemini-3.1-pro-preview", "gemini-3-flash-preview",
              "gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite"};
    case AIProvider::deepSeek: return {"deepseek-v4-flash", "deepseek-v4-pro"};
    case AIProvider::cloudflare: return {"@cf/zai-org/glm-4.7-flash"};
    case AIProvider::nvidia:
      return {"meta/llama-3.1-8b-instruct", "meta/llama-3.3-70b-instruct", "qwen/qwen2.5-coder-32b-instruct"};
    case AIProvider::localMLX: {
      std::lock_guard lock(gLocalModelsMutex);
      return gLocalModelIDs;
    }
    case AIProvider::parlixCloud: return {"parlix-ai-1"};
    default: return {};
  }
}

std::optional<std::string_view> AIProviders::customBaseURLPlaceholder(AIProvider provider) {
  switch (provider) {
    case AIProvider::cloudflare: return "https://api.cloudflare.com/client/v4/accounts/{ACCOUNT_ID}/ai/v1";
    case AIProvider::customOpenAI: return "https://api.example.com/v1";
    case AIProvider::ollama: return "http://127.0.0.1:11434";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> AIProviders::signupURL(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI: return "https://platform.openai.com/settings/organization/api-keys";
    case AIProvider::anthropic: return "https://console.anthropic.com/settings/keys";
    case AIProvider::openRouter: return "https://openrouter.ai/workspaces/default/keys";
    case AIProvider::groq: return "https://console.groq.com/keys";
    case AIProvider::cerebras: return "https://cloud.cerebras.ai/platform";
    case AIProvider::xAI: return "https://console.x.ai/team/default/api-keys";
    case AIProvider::gemini: return "https://aistudio.google.com/apikey";
    case AIProvider::deepSeek: return "https://platform.deepseek.com/api_keys";
    case AIProvider::cloudflare: return "https://dash.cloudflare.com/profile/api-tokens";
    case AIProvider::nvidia: return "https://build.nvidia.com/settings/api-keys";
    case AIProvider::ollama: return "https://ollama.com/download";
    default: return std::nullopt;
  }
}

bool AIProviders::requiresAPIKey(AIProvider p) {
  using A = AIProvider;
  return isOneOf(p, {A::openAI, A::anthropic, A::openRouter, A::groq, A::cerebras, A::xAI, A::gemini, A::deepSeek,
                     A::cloudflare, A::nvidia, A::customOpenAI});
}

bool AIProviders::supportsModelFetching(AIProvider p) {
  using A = AIProvider;
  return isOneOf(p, {A::openAI, A::anthropic, A::openRouter, A::groq, A::cerebras, A::xAI, A::gemini, A::deepSeek,
                     A::cloudflare, A::nvidia, A::ollama, A::customOpenAI});
}

bool AIProviders::supportsCustomBaseURL(AIProvider p) {
  return isOneOf(p, {AIProvider::cloudflare, AIProvider::ollama, AIProvider::customOpenAI});
}

bool AIProviders::isOpenAICompatible(AIProvider p) {
  return !isOneOf(p, {AIProvider::anthropic, AIProvider::localMLX, AIProvider::grokSubscription,
                      AIProvider::codexSubscription});
}

bool AIProviders::isLocal(AIProvider p) { return isOneOf(p, {AIProvider::ollama, AIProvider::localMLX}); }

bool AIProviders::isSubscriptionAgent(AIProvider p) {
  return isOneOf(p, {AIProvider::grokSubscription, AIProvider::codexSubscription});
}

std::optional<ParlixCloudPreflightFailure> AIProviders::parlixCloudPreflightFailure() {
  if (!ParlixCloudAccountState::isParlixCloudAvailable()) return std::nullopt;
  if (!ParlixCloudAccountState::hasDeviceCredential()) return ParlixCloudPreflightFailure::deactivated;
  if (ParlixCloudAccountState::isCreditExhausted()) return ParlixCloudPreflightFailure::insufficientCredit;
  return std::nullopt;
}

bool AIProviders::isBlockedModel(std::string_view model, AIProvider provider) {
  if (provider != AIProvider::groq) return false;
  return UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(model)) == "qwen/qwen3-32b";
}

void AIProviders::setLocalModelIDs(std::vector<std::string> modelIDs) {
  std::lock_guard lock(gLocalModelsMutex);
  gLocalModelIDs = std::move(modelIDs);
}

void to_json(nlohmann::json& j, AIProvider provider) { j = std::string(AIProviders::rawValue(provider)); }

void from_json(const nlohmann::json& j, AIProvider& provider) {
  provider = rawValueFromJson(j, kAIProviderTable, "AIProvider");
}

}  // namespace parlix
