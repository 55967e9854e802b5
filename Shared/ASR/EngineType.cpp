// Identifier, legacy-name and property tables of EngineType.
#include "Shared/ASR/EngineType.h"

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using E = EngineType;

constexpr EnumTable<EngineType, 11> kIdentifiers{{{
    {E::speechAnalyzer, "speech_analyzer"},
    {E::appleSpeech, "apple_speech"},
    {E::deepgram, "deepgram"},
    {E::soniox, "soniox"},
    {E::elevenLabs, "elevenlabs"},
    {E::qwenASRSwiftStreaming, "qwen_asr_swift_streaming"},
    {E::nemotronASRSwiftStreaming, "nemotron_asr_swift_streaming"},
    {E::voxtralASRSwiftStreaming, "voxtral_asr_swift_streaming"},
    {E::groq, "groq"},
    {E::openRouter, "openrouter"},
    {E::parlixCloud, "parlix_cloud"},
}}};

// Accepted besides the identifiers, compared after trimming and lower-casing. The case
// names of the enumeration are among them, so "speechAnalyzer" in any letter case resolves.
constexpr std::pair<std::string_view, EngineType> kLegacyIdentifiers[] = {
    {"apple", E::appleSpeech},
    {"apple-speech", E::appleSpeech},
    {"applespeech", E::appleSpeech},
    {"speech-analyzer", E::speechAnalyzer},
    {"speechanalyzer", E::speechAnalyzer},
    {"open-router", E::openRouter},
    {"qwenasrswiftstreaming", E::qwenASRSwiftStreaming},
    {"qwen_asr_swift_simulated", E::qwenASRSwiftStreaming},
    {"qwenasrswiftsimulated", E::qwenASRSwiftStreaming},
    {"nemotron", E::nemotronASRSwiftStreaming},
    {"nemotron-asr", E::nemotronASRSwiftStreaming},
    {"nemotron_asr", E::nemotronASRSwiftStreaming},
    {"nemotron-swift", E::nemotronASRSwiftStreaming},
    {"nemotron_swift", E::nemotronASRSwiftStreaming},
    {"nemotron-swift-streaming", E::nemotronASRSwiftStreaming},
    {"nemotron_swift_streaming", E::nemotronASRSwiftStreaming},
    {"nemotronasrswiftstreaming", E::nemotronASRSwiftStreaming},
    {"voxtral", E::voxtralASRSwiftStreaming},
    {"voxtral-asr", E::voxtralASRSwiftStreaming},
    {"voxtral_asr", E::voxtralASRSwiftStreaming},
    {"voxtral-swift", E::voxtralASRSwiftStreaming},
    {"voxtral_swift", E::voxtralASRSwiftStreaming},
    {"voxtral-swift-streaming", E::voxtralASRSwiftStreaming},
    {"voxtral_swift_streaming", E::voxtralASRSwiftStreaming},
    {"voxtralasrswiftstreaming", E::voxtralASRSwiftStreaming},
};

// One row per engine, in declared order.
struct Row {
  std::string_view displayName;
  std::string_view description;
  int priority;
  bool onDevice, localMLX, realtime, sessionFinal, dataProtection, qwen, meetingAudio, cloud;
};

constexpr Row kRows[] = {
    {"Apple 语音分析器", "长音频与远场语音识别更稳，低延迟且全程设备端", 0,
     true, false, true, false, true, false, false, false},
    {"Apple 语音识别", "短句反馈快、自动标点，适合日常听写", 1,
     false, false, true, false, true, false, false, true},
    {"Deepgram（云端）", "Deepgram 云端流式识别，需有效 API Key", 3,
     false, false, true, false, false, false, false, true},
    {"Soniox（云端）", "Soniox 云端流式识别，支持热词和上下文，需 API Key", 3,
     false, false, true, true, false, false, false, true},
    {"ElevenLabs（云端）", "ElevenLabs 云端流式识别，需 API Key", 3,
     false, false, true, false, false, false, false, true},
    {"Qwen3 ASR（本地）", "官方基准：0.6B 4.40%，1.7B 3.33%；按资源与准确率取舍", 2,
     true, true, true, false, true, true, false, false},
    {"Nemotron ASR（本地）", "官方 FLEURS 1.12 秒档平均错误率 8.84%；自带标点", 4,
     true, true, true, false, true, false, true, false},
    {"Voxtral ASR（本地）", "官方 480ms 档平均错误率 8.72%；低延迟连续听写", 5,
     true, true, true, false, true, false, false, false},
    {"Groq（云端）", "Groq 超快推理云端识别，需 API Key", 3,
     false, false, false, false, false, false, false, true},
    {"OpenRouter（云端）", "OpenRouter 模型聚合识别，可自选转录模型，与 AI 增强共享 Key；不支持热词", 3,
     false, false, false, false, false, false, false, true},
    {"Parlix Cloud", EngineTypes::parlixCloudDescription, 3,
     false, false, true, true, true, false, false, true},
};

const Row& row(EngineType e) { return kRows[static_cast<int>(e)]; }

}  // namespace

const std::array<EngineType, 11>& EngineTypes::allCases() {
  static constexpr std::array<EngineType, 11> kAll = {
      E::speechAnalyzer, E::appleSpeech, E::deepgram, E::soniox, E::elevenLabs, E::qwenASRSwiftStreaming,
      E::nemotronASRSwiftStreaming, E::voxtralASRSwiftStreaming, E::groq, E::openRouter, E::parlixCloud};
  return kAll;
}

std::string_view EngineTypes::rawValue(EngineType engine) { return kIdentifiers.raw(engine); }

std::optional<EngineType> EngineTypes::fromRawValue(std::string_view raw) { return kIdentifiers.parse(raw); }

std::optional<EngineType> EngineTypes::resolveIdentifier(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string key = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*text));
  if (const auto exact = fromRawValue(key)) return exact;
  for (const auto& [legacy, engine] : kLegacyIdentifiers) {
    if (legacy == key) return engine;
  }
  return std::nullopt;
}

std::string_view EngineTypes::displayName(EngineType engine) { return row(engine).displayName; }
std::string_view EngineTypes::description(EngineType engine) { return row(engine).description; }
int EngineTypes::priority(EngineType engine) { return row(engine).priority; }

std::string_view EngineTypes::minSystemVersion(EngineType engine) {
  return engine == E::speechAnalyzer ? "26.0" : "14.0";
}

std::optional<std::string_view> EngineTypes::fixedModelId(EngineType engine) {
  if (engine == E::parlixCloud) return "parlix-asr-1";
  return std::nullopt;
}

std::vector<std::string> EngineTypes::apiKeyAliases(EngineType engine) {
  switch (engine) {
    case E::deepgram: return {"deepgram"};
    case E::soniox: return {"soniox"};
    case E::elevenLabs: return {"elevenlabs", "elevenLabs"};
    case E::groq: return {"groq"};
    case E::openRouter: return {"openrouter", "openRouter"};
    default: return {};
  }
}

KeychainKeySpec EngineTypes::keychainKeySpec(EngineType engine) {
  KeychainKeySpec spec{"asr_api_key_" + std::string(rawValue(engine)), {}};
  if (engine == E::elevenLabs) spec.legacyAliases = {"asr_api_key_elevenLabs"};
  if (engine == E::openRouter) spec.legacyAliases = {"asr_api_key_openRouter"};
  return spec;
}

bool EngineTypes::isOnDevice(EngineType engine) { return row(engine).onDevice; }
bool EngineTypes::isLocalMLXEngine(EngineType engine) { return row(engine).localMLX; }
bool EngineTypes::isRealtimeCapable(EngineType engine) { return row(engine).realtime; }
bool EngineTypes::requiresSessionFinal(EngineType engine) { return row(engine).sessionFinal; }
bool EngineTypes::usesDataProtection(EngineType engine) { return row(engine).dataProtection; }
bool EngineTypes::isQwenFamily(EngineType engine) { return row(engine).qwen; }
bool EngineTypes::preservesMeetingAudioCompleteness(EngineType engine) { return row(engine).meetingAudio; }
bool EngineTypes::isCloudASR(EngineType engine) { return row(engine).cloud; }

void to_json(nlohmann::json& j, EngineType engine) { j = std::string(EngineTypes::rawValue(engine)); }

void from_json(const nlohmann::json& j, EngineType& engine) { engine = rawValueFromJson(j, kIdentifiers, "EngineType"); }

}  // namespace parlix
