// Request rules and reply reading of OpenAI-compatible chat completions.
#include "Parlix/AI/OpenAIChatRequest.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/ProviderBaseURLs.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Parlix/AI/RefinexRunOutput.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::string lowered(std::string_view text) { return UnicodeText::lowercased(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<double> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace

OpenAICompatibleModelTraits OpenAIChatRequest::traits(AIProvider provider, std::string_view model) {
  switch (provider) {
    case AIProvider::deepSeek:
    case AIProvider::cloudflare:
    case AIProvider::nvidia:
    case AIProvider::ollama:
    case AIProvider::customOpenAI: return {false, false, false};
    default: break;
  }
  const std::string m = lowered(model);
  for (std::string_view marker : {"gpt-oss", "o1-", "o3-", "deepseek-r1", "qwq"}) {
    if (contains(m, marker)) return {true, true, true};
  }
  return {true, false, false};
}

bool OpenAIChatRequest::sendsTemperature(AIProvider provider, std::string_view model) {
  if (provider != AIProvider::gemini) return true;
  const std::string m = lowered(model);
  if (!m.starts_with("gemini-")) return true;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= m.size()) {
    const auto dash = m.find('-', start);
    const auto end = dash == std::string::npos ? m.size() : dash;
    if (end > start) pieces.emplace_back(std::string_view(m).substr(start, end - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const auto gemini = std::find(pieces.begin(), pieces.end(), "gemini");
  std::optional<double> version;
  if (gemini != pieces.end() && gemini + 1 != pieces.end()) version = decimal(*(gemini + 1));
  return version && *version < 3.6;
}

std::optional<std::string> OpenAIChatRequest::resolvedReasoningEffort(AIProvider provider, std::string_view model,
                                                                      const std::optional<std::string>& requested,
                                                                      const OpenAICompatibleModelTraits& traits) {
  if (provider == AIProvider::parlixCloud) return std::nullopt;
  const auto catalogued = AIProviderConfig::modelFamilyReasoningEfforts(provider, model);
  const std::string wanted = requested ? lowered(UnicodeText::trimmingWhitespaceAndNewlines(*requested)) : "";
  if (!wanted.empty()) {
    if (provider == AIProvider::gemini && catalogued &&
        std::find(catalogued->begin(), catalogued->end(), wanted) == catalogued->end()) {
      return AIProviderConfig::defaultReasoningEffort(*catalogued);
    }
    return wanted;
  }
  if (catalogued) return AIProviderConfig::defaultReasoningEffort(*catalogued);
  if (traits.isReasoningModel) return std::string("low");
  return std::nullopt;
}

int64_t OpenAIChatRequest::defaultMaxOutputTokens(int64_t textLength, AIProvider provider,
                                                  const std::optional<std::string>& effort) {
  int64_t bound = std::max<int64_t>(256, 2 * textLength + 64);
  if (effort && *effort != "none") bound += 4096;
  if (provider == AIProvider::parlixCloud) bound = std::min<int64_t>(bound, 8192);
  return bound;
}

std::optional<nlohmann::json> OpenAIChatRequest::openRouterReasoning(const std::optional<std::string>& effort,
                                                                     std::string_view model) {
  if (!effort) return std::nullopt;
  std::string value = lowered(UnicodeText::trimmingWhitespaceAndNewlines(*effort));
  if (value.empty()) return std::nullopt;
  if (value == "low" && lowered(model).starts_with("google/gemini-3")) value = "minimal";
  return nlohmann::json{{"effort", value}, {"exclude", false}};
}

void OpenAIChatRequest::applyProviderParameters(nlohmann::json& body, AIProvider provider, std::string_view model,
                                                const std::optional<std::string>& effort) {
  const std::string m = lowered(model);
  switch (provider) {
    case AIProvider::groq:
      if (!effort) return;
      if (contains(m, "gpt-oss")) {
        body["include_reasoning"] = false;
        return;
      }
      body["reasoning_format"] = "parsed";
      if (*effort != "none" && body.contains("max_tokens")) {
        body["max_completion_tokens"] = body["max_tokens"];
        body.erase("max_tokens");
      }
      return;
    case AIProvider::deepSeek:
      if (!effort) return;
      body["thinking"] = {{"type", *effort == "none" ? "disabled" : "enabled"}};
      if (*effort == "none") body.erase("reasoning_effort");
      return;
    case AIProvider::nvidia: {
      if (!contains(m, "gpt-oss")) return;
      const std::string e = effort ? lowered(*effort) : "";
      body["reasoning_effort"] = e == "medium" ? "medium" : (e == "high" || e == "xhigh" || e == "max") ? "high" : "low";
      return;
    }
    case AIProvider::cloudflare:
      if (!effort || m != "@cf/zai-org/glm-4.7-flash") return;
      body["chat_template_kwargs"] = {{"enable_thinking", *effort != "none"}};
      body.erase("reasoning_effort");
      return;
    case AIProvider::openRouter:
      if (m == "deepseek/deepseek-v4.1-flash") {
        body["provider"] = {{"order", {"together", "coreweave/fp8", "fireworks/us", "venice/fp8"}},
                            {"preferred_max_latency", {{"p90", 2}}}};
      } else {
        body["provider"] = {{"sort", "latency"}};
      }
      if (auto reasoning = openRouterReasoning(effort, model)) body["reasoning"] = std::move(*reasoning);
      return;
    default: return;
  }
}

const nlohmann::json& OpenAIChatRequest::responseFormatForEnhancement() {
  static const nlohmann::json format = {
      {"type", "json_schema"},
      {"json_schema",
       {{"name", "parlix_ai_enhancement"},
        {"strict", true},
        {"schema",
         {{"type", "object"},
          {"additionalProperties", false},
          {"properties", {{"text", {{"type", "string"}, {"description", "The final enhanced text only."}}}}},
          {"required", {"text"}}}}}}};
  return format;
}

nlohmann::json OpenAIChatRequest::userMessageContent(const AIEnhancementPromptMessages& messages, AIProvider provider) {
  if (provider == AIProvider::parlixCloud || !messages.inputAudioWAV) return messages.user;
  const auto& wav = *messages.inputAudioWAV;
  return nlohmann::json::array(
      {{{"type", "text"}, {"text", messages.user}},
       {{"type", "input_audio"}, {"input_audio", {{"data", Base64::encode(wav)}, {"format", "wav"}}}}});
}

void OpenAIChatRequest::applyChatHeaders(platform::HttpHeaders& headers, AIProvider provider,
                                         const std::string& apiKey) {
  headers.set("Content-Type", "application/json");
  headers.set("Authorization", "Bearer " + apiKey);
  if (provider == AIProvider::parlixCloud) {
    headers.set("User-Agent", ParlixCloudSigning::userAgent());
  } else if (provider == AIProvider::cerebras) {
    headers.set("X-Cerebras-Version-Patch", "2");
  } else if (provider == AIProvider::openRouter) {
    headers.set("X-OpenRouter-Metadata", "enabled");
  }
}

bool OpenAIChatRequest::shouldRetryWithoutResponseFormat(int statusCode, std::string_view body) {
  if (statusCode != 400 && statusCode != 422) return false;
  const std::string lower = lowered(body);
  static constexpr std::array<std::string_view, 9> kMarkers = {
      "response_format", "json_schema", "structured_outputs", "unsupported parameter", "schema validation",
      "invalid schema", "failed to validate json", "json_validate_failed", "failed_generation"};
  return std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view marker) { return contains(lower, marker); });
}

std::string OpenAIChatRequest::chatCompletionsURL(const AIProviderRunRequest& request) {
  const std::string base = request.baseURL && !request.baseURL->empty()
                               ? *request.baseURL
                               : ProviderEndpoints::defaultBaseURL(request.provider);
  auto url = ProviderBaseURLs::chatCompletionsURL(base, request.provider == AIProvider::cloudflare);
  if (!url) throw AIProviderError::invalidURL();
  return *url;
}

nlohmann::json OpenAIChatRequest::body(const AIProviderRunRequest& request, bool stream, std::string_view systemSuffix) {
  const auto& messages = request.promptMessages;
  nlohmann::json body = nlohmann::json::object();
  body["model"] = request.model;
  body["messages"] = nlohmann::json::array(
      {{{"role", "system"}, {"content", messages.system + std::string(systemSuffix)}},
       {{"role", "user"}, {"content", userMessageContent(messages, request.provider)}}});
  body["stream"] = stream;
  if (sendsTemperature(request.provider, request.model)) body["temperature"] = 0;
  const auto modelTraits = traits(request.provider, request.model);
  const auto effort = resolvedReasoningEffort(request.provider, request.model, messages.reasoningEffort, modelTraits);
  if (request.provider != AIProvider::openRouter && effort) body["reasoning_effort"] = *effort;
  const int64_t bound = request.maxOutputTokens.value_or(defaultMaxOutputTokens(
      static_cast<int64_t>(UnicodeText::characterCount(request.text)), request.provider, effort));
  body[modelTraits.usesMaxCompletionTokens ? "max_completion_tokens" : "max_tokens"] = bound;
  if (!stream && request.outputMode == AIProviderRunRequest::OutputMode::enhancement &&
      modelTraits.supportsResponseFormat) {
    body["response_format"] = responseFormatForEnhancement();
  }
  applyProviderParameters(body, request.provider, request.model, effort);
  return body;
}

RefinexOutput OpenAIChatRequest::parseChatCompletionReply(const std::string& body, const std::string& sourceText,
                                                          const std::string& model,
                                                          AIProviderRunRequest::OutputMode outputMode) {
  const nlohmann::json reply = nlohmann::json::parse(body);
  const nlohmann::json* message = nullptr;
  const nlohmann::json* choice = nullptr;
  if (reply.is_object()) {
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
      choice = &choices->front();
      const auto m = choice->find("message");
      if (m != choice->end() && m->is_object()) message = &*m;
    }
  }
  if (!message) throw SharedError::aiEnhancementFailed("无法解析 AI 返回结果");
  std::optional<std::string> finishReason;
  if (const auto f = choice->find("finish_reason"); f != choice->end() && f->is_string()) {
    finishReason = lowered(UnicodeText::trimmingWhitespaceAndNewlines(f->get_ref<const std::string&>()));
  }
  if (outputMode == AIProviderRunRequest::OutputMode::completion && finishReason && *finishReason != "stop") {
    AppLogger::app().warning(fmt::format("⚠️ AI API 非正常完成: model={}, finish_reason={}", model, *finishReason));
    throw SharedError::aiEnhancementFailed("AI 输出未完整生成：finish_reason=" + *finishReason);
  }
  std::string content;
  if (const auto c = message->find("content"); c != message->end() && c->is_string()) content = c->get<std::string>();
  if (UnicodeText::trimmingWhitespaceAndNewlines(content).empty()) {
    std::size_t reasoningLength = 0;
    if (const auto r = message->find("reasoning"); r != message->end() && r->is_string()) {
      reasoningLength = UnicodeText::characterCount(r->get_ref<const std::string&>());
    }
    AppLogger::app().warning(fmt::format("⚠️ AI API 返回空 content: model={}, hasReasoning={}, reasoningLen={}", model,
                                         reasoningLength >= 1 ? "true" : "false", reasoningLength));
    throw SharedError::aiEnhancementFailed("AI 返回空内容");
  }
  const std::string modelText = outputMode == AIProviderRunRequest::OutputMode::enhancement
                                    ? std::string(UnicodeText::trimmingWhitespaceAndNewlines(content))
                                    : content;
  return makeRunOutput(modelText, sourceText, outputMode, AIModelSpeedMeasurements::decodeTokensPerSecond(reply),
                       finishReason);
}

}  // namespace parlix
