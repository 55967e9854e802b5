// Engine texts, flags, availability rules and the health display.
#include "Parlix/Settings/ASREngine.h"

#include <nlohmann/json.hpp>

#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/System/SystemCapabilities.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

const std::array<ASREngine, 11>& ASREngines::allCases() {
  static constexpr std::array<ASREngine, 11> cases = kASREngineTable.cases();
  return cases;
}

EngineType ASREngines::engineType(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer: return EngineType::speechAnalyzer;
    case ASREngine::appleSpeech: return EngineType::appleSpeech;
    case ASREngine::groq: return EngineType::groq;
    case ASREngine::elevenLabs: return EngineType::elevenLabs;
    case ASREngine::deepgram: return EngineType::deepgram;
    case ASREngine::soniox: return EngineType::soniox;
    case ASREngine::openRouter: return EngineType::openRouter;
    case ASREngine::qwenASRSwiftStreaming: return EngineType::qwenASRSwiftStreaming;
    case ASREngine::nemotronASRSwiftStreaming: return EngineType::nemotronASRSwiftStreaming;
    case ASREngine::voxtralASRSwiftStreaming: return EngineType::voxtralASRSwiftStreaming;
    case ASREngine::parlixCloud: return EngineType::parlixCloud;
  }
  return EngineType::appleSpeech;
}

ASREngine ASREngines::fromEngineType(EngineType type) {
  for (ASREngine engine : allCases()) {
    if (engineType(engine) == type) return engine;
  }
  return ASREngine::appleSpeech;
}

std::string_view ASREngines::engineHint(ASREngine engine) { return EngineTypes::rawValue(engineType(engine)); }

std::string_view ASREngines::shortDisplayName(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer: return "Apple 语音分析器";
    case ASREngine::appleSpeech: return "Apple 语音识别";
    case ASREngine::groq: return "Groq";
    case ASREngine::elevenLabs: return "ElevenLabs";
    case ASREngine::deepgram: return "Deepgram";
    case ASREngine::soniox: return "Soniox";
    case ASREngine::openRouter: return "OpenRouter";
    case ASREngine::qwenASRSwiftStreaming: return "Qwen3";
    case ASREngine::nemotronASRSwiftStreaming: return "Nemotron";
    case ASREngine::voxtralASRSwiftStreaming: return "Voxtral";
    case ASREngine::parlixCloud: return "Parlix Cloud";
  }
  return "";
}

std::string_view ASREngines::shortDescription(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer: return "长音频与远场语音识别更稳，低延迟且全程设备端";
    case ASREngine::appleSpeech: return "短句反馈快、自动标点，适合日常听写";
    case ASREngine::groq: return "Whisper 多语种，响应快";
    case ASREngine::elevenLabs: return "90+ 语言，抗噪与口音强";
    case ASREngine::deepgram: return "专业术语召回与对话断句强";
    case ASREngine::soniox: return "多语言混说与上下文适配强";
    case ASREngine::openRouter: return "多模型可选，按能力路由";
    case ASREngine::qwenASRSwiftStreaming: return "官方基准：0.6B 4.40%，1.7B 3.33%；按资源与准确率取舍";
    case ASREngine::nemotronASRSwiftStreaming: return "官方 FLEURS 1.12 秒档平均错误率 8.84%；自带标点";
    case ASREngine::voxtralASRSwiftStreaming: return "官方 480ms 档平均错误率 8.72%；低延迟连续听写";
    case ASREngine::parlixCloud: return EngineTypes::parlixCloudDescription;
  }
  return "";
}

std::string_view ASREngines::iconName(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer:
    case ASREngine::appleSpeech: return "provider_apple";
    case ASREngine::groq: return "provider_groq";
    case ASREngine::elevenLabs: return "provider_elevenlabs";
    case ASREngine::deepgram: return "provider_deepgram";
    case ASREngine::soniox: return "provider_soniox";
    case ASREngine::openRouter: return "provider_openrouter";
    case ASREngine::qwenASRSwiftStreaming:
    case ASREngine::nemotronASRSwiftStreaming:
    case ASREngine::voxtralASRSwiftStreaming: return "provider_custom";
    case ASREngine::parlixCloud: return "BrandLogo";
  }
  return "";
}

std::optional<std::string_view> ASREngines::signupURL(ASREngine engine) {
  switch (engine) {
    case ASREngine::groq: return "https://console.groq.com/keys";
    case ASREngine::elevenLabs: return "https://elevenlabs.io/app/developers/api-keys";
    case ASREngine::deepgram: return "https://console.deepgram.com/";
    case ASREngine::soniox: return "https://console.soniox.com/";
    case ASREngine::openRouter: return "https://openrouter.ai/workspaces/default/keys";
    default: return std::nullopt;
  }
}

bool ASREngines::isLocal(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer:
    case ASREngine::appleSpeech:
    case ASREngine::qwenASRSwiftStreaming:
    case ASREngine::nemotronASRSwiftStreaming:
    case ASREngine::voxtralASRSwiftStreaming: return true;
    default: return false;
  }
}

bool ASREngines::isCloudEngine(ASREngine engine) { return !isLocal(engine); }

bool ASREngines::supportsStreaming(ASREngine engine) {
  return engine != ASREngine::groq && engine != ASREngine::openRouter;
}

bool ASREngines::isSupportedOnCurrentSystem(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer: return SystemCapabilities::supportsSpeechAnalyzer();
    case ASREngine::appleSpeech: return SystemCapabilities::supportsAppleSpeech();
    case ASREngine::qwenASRSwiftStreaming:
    case ASREngine::nemotronASRSwiftStreaming:
    case ASREngine::voxtralASRSwiftStreaming: return SystemCapabilities::meetsMinimumVersion("14.0");
    case ASREngine::parlixCloud: return ParlixCloudAccountState::isParlixCloudAvailable();
    default: return true;
  }
}

bool ASREngines::isRunnableOnCurrentSystem(ASREngine engine) {
  switch (engine) {
    case ASREngine::speechAnalyzer:
    case ASREngine::appleSpeech:
      // The platform recogniser is authorised on Linux; it runs where a model is
      // installed, which is what "supported" already asks.
      return isSupportedOnCurrentSystem(engine);
    case ASREngine::qwenASRSwiftStreaming:
    case ASREngine::nemotronASRSwiftStreaming:
    case ASREngine::voxtralASRSwiftStreaming: {
      if (!SystemCapabilities::meetsMinimumVersion("14.0")) return false;
      const ASRModelSeries* series = ASRModelSeriesRegistry::series(engineType(engine));
      return series && series->isModelInstalled();
    }
    case ASREngine::parlixCloud:
      return ParlixCloudAccountState::isParlixCloudAvailable() && ParlixCloudAccountState::hasDeviceCredential();
    default: return true;
  }
}

const std::array<ASREngine, 11>& ASREngines::displayOrder() {
  static const std::array<ASREngine, 11> order = {
      ASREngine::speechAnalyzer, ASREngine::appleSpeech, ASREngine::qwenASRSwiftStreaming,
      ASREngine::nemotronASRSwiftStreaming, ASREngine::voxtralASRSwiftStreaming, ASREngine::parlixCloud,
      ASREngine::groq, ASREngine::openRouter, ASREngine::elevenLabs, ASREngine::deepgram, ASREngine::soniox};
  return order;
}

std::vector<ASREngine> ASREngines::availableEngines() {
  std::vector<ASREngine> out;
  for (ASREngine engine : displayOrder()) {
    if (isSupportedOnCurrentSystem(engine)) out.push_back(engine);
  }
  return out;
}

ASREngine ASREngines::defaultForSystem() {
  return SystemCapabilities::supportsSpeechAnalyzer() ? ASREngine::speechAnalyzer : ASREngine::appleSpeech;
}

ASREngineHealthDisplay ASREngineHealthDisplay::forEngine(ASREngine engine, bool isSelected, bool isSupported,
                                                         bool isRunnable, bool hasAPIKey,
                                                         const std::optional<VerificationStatus>& status,
                                                         bool requiresVerification) {
  const auto localized = [](std::string_view text) { return AppDisplayText::localized(std::string(text)); };
  const auto readyText = [&] { return localized(isSelected ? "已启用" : "就绪"); };
  if (!isSupported) return {localized("当前系统不可用"), Severity::unavailable, std::nullopt, false};
  if (!isRunnable) {
    const Severity severity = isSelected ? Severity::warning : Severity::notConfigured;
    if (engine == ASREngine::appleSpeech) {
      return {localized("暂时不可用"), isSelected ? Severity::warning : Severity::unavailable, std::nullopt, false};
    }
    if (engine == ASREngine::parlixCloud) return {localized("未启用"), severity, std::nullopt, false};
    return {localized("需安装"), severity, std::nullopt, false};
  }
  if (ASREngines::isLocal(engine)) return {readyText(), Severity::ready, std::nullopt, true};
  if (!hasAPIKey && engine != ASREngine::parlixCloud) {
    if (isSelected) return {localized("缺少 API Key"), Severity::warning, std::string(kWarningSymbol), false};
    return {localized("缺少 API Key"), Severity::notConfigured, std::nullopt, false};
  }
  if (!status) {
    if (requiresVerification) return {localized("需验证"), Severity::warning, std::nullopt, false};
    return {readyText(), Severity::ready, std::nullopt, true};
  }
  const std::string message = status->message ? std::string(UnicodeText::trimmingWhitespaceAndNewlines(*status->message)) : std::string();
  if (status->isVerified) {
    return {localized(message == "最近识别成功" ? "最近识别成功" : "已验证"), Severity::ready, std::nullopt, true};
  }
  AppDisplayText content = localized("验证失败");
  if (status->failureCode) {
    content = localized(std::string(VerificationFailureCodes::displayText(*status->failureCode, status->message)));
  } else if (!message.empty()) {
    content = AppDisplayText::verbatim(message);
  }
  return {content, Severity::warning, std::string(kWarningSymbol), false};
}

void to_json(nlohmann::json& j, ASREngine engine) { j = std::string(ASREngines::rawValue(engine)); }

void from_json(const nlohmann::json& j, ASREngine& engine) {
  engine = rawValueFromJson(j, kASREngineTable, "ASREngine");
}

}  // namespace parlix
