// The model-family table of reasoning-effort levels and the default level of a list.
#include <gtest/gtest.h>

#include "Parlix/Settings/AIProviderConfig.h"

namespace parlix {
namespace {

using Levels = std::optional<std::vector<std::string>>;

const std::vector<std::string> kDefault = {"low", "medium", "high"};

TEST(ReasoningEffortTableTest, AnswersPerProviderAndFamily) {
  const struct {
    AIProvider provider;
    const char* model;
    Levels levels;
  } kCases[] = {
      {AIProvider::openAI, "   ", std::nullopt},
      {AIProvider::openAI, "gpt-5.5", std::vector<std::string>{"none", "minimal", "low", "medium", "high", "xhigh"}},
      {AIProvider::openAI, "gpt-5.1-codex", std::vector<std::string>{"none", "minimal", "low", "medium", "high", "xhigh"}},
      {AIProvider::openAI, "gpt-5.0", std::nullopt},
      {AIProvider::openAI, "gpt-5.x", std::nullopt},
      {AIProvider::openAI, "gpt-5-mini", std::vector<std::string>{"minimal", "low", "medium", "high"}},
      {AIProvider::openAI, " GPT-5-PRO ", std::vector<std::string>{"high"}},
      {AIProvider::openAI, "o3-mini", kDefault},
      {AIProvider::openAI, "o30", std::nullopt},
      {AIProvider::anthropic, "claude-opus-4-8", std::vector<std::string>{"none", "low", "medium", "high", "xhigh", "max"}},
      {AIProvider::anthropic, "claude-sonnet-4-6", std::vector<std::string>{"none", "low", "medium", "high", "max"}},
      {AIProvider::anthropic, "claude-haiku-4-5", std::nullopt},
      {AIProvider::openRouter, "openai/gpt-5.5:free",
       std::vector<std::string>{"none", "minimal", "low", "medium", "high", "xhigh"}},
      {AIProvider::openRouter, "google/gemini-2.5-flash",
       std::vector<std::string>{"none", "minimal", "low", "medium", "high"}},
      {AIProvider::openRouter, "openai/gpt-oss-120b", kDefault},
      {AIProvider::openRouter, "meta-llama/llama-3-70b", std::nullopt},
      {AIProvider::openRouter, "deepseek/deepseek-v4.1-flash", std::vector<std::string>{"none", "low", "high", "max"}},
      {AIProvider::gemini, "gemini-3.6-pro", kDefault},
      {AIProvider::gemini, "gemini-3.5-flash", std::vector<std::string>{"minimal", "low", "medium", "high"}},
      {AIProvider::gemini, "gemini-3.6.1", std::vector<std::string>{"minimal", "low", "medium", "high"}},
      {AIProvider::gemini, "gemini-3", std::vector<std::string>{"minimal", "low", "medium", "high"}},
      {AIProvider::gemini, "gemini-2.0-flash", std::nullopt},
      {AIProvider::xAI, "grok-4-fast-non-reasoning", std::nullopt},
      {AIProvider::xAI, "grok-4.3", std::vector<std::string>{"none", "low", "medium", "high"}},
      {AIProvider::xAI, "grok-4.20-multi-agent", std::vector<std::string>{"low", "medium", "high", "xhigh"}},
      {AIProvider::xAI, "grok-4-fast", kDefault},
      {AIProvider::groq, "openai/gpt-oss-120b", kDefault},
      {AIProvider::groq, "qwen/qwen3.8-27b", std::vector<std::string>{"none", "low", "medium", "high", "default"}},
      {AIProvider::groq, "qwen/qwen3.6-27b", std::vector<std::string>{"none", "default"}},
      {AIProvider::nvidia, "openai/gpt-oss-20b", kDefault},
      {AIProvider::deepSeek, "deepseek-v4-flash", std::vector<std::string>{"none", "low", "high", "max"}},
      {AIProvider::cloudflare, "@CF/zai-org/GLM-4.7-flash", std::vector<std::string>{"none", "think"}},
      {AIProvider::cloudflare, "@cf/other", std::nullopt},
      {AIProvider::ollama, "gpt-oss", std::nullopt},
      {AIProvider::parlixCloud, "gpt-5.5", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(AIProviders::rawValue(c.provider)) + " " + c.model);
    EXPECT_EQ(AIProviderConfig::modelFamilyReasoningEfforts(c.provider, c.model), c.levels);
  }
}

TEST(ReasoningEffortTableTest, DefaultLevelPrefersNone) {
  EXPECT_EQ(AIProviderConfig::defaultReasoningEffort(kDefault), "low");
  EXPECT_EQ(AIProviderConfig::defaultReasoningEffort({"minimal", "none"}), "none");
  EXPECT_EQ(AIProviderConfig::defaultReasoningEffort({"high"}), "high");
  EXPECT_EQ(AIProviderConfig::defaultReasoningEffort({}), std::nullopt);
}

}  // namespace
}  // namespace parlix
