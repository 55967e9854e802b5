// The speech-recognition engines a user can select, with what the app shows and
// decides about each: texts, capability flags, whether it is offered and can run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/AppDisplayText.h"
#include "Parlix/Settings/VerificationStatus.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// Declared order is allCases(). Raw values equal the case names.
enum class ASREngine {
  speechAnalyzer,
  appleSpeech,
  groq,
  elevenLabs,
  deepgram,
  soniox,
  openRouter,
  qwenASRSwiftStreaming,
  nemotronASRSwiftStreaming,
  voxtralASRSwiftStreaming,
  parlixCloud,
};

inline constexpr EnumTable<ASREngine, 11> kASREngineTable{{{
    {ASREngine::speechAnalyzer, "speechAnalyzer"},
    {ASREngine::appleSpeech, "appleSpeech"},
    {ASREngine::groq, "groq"},
    {ASREngine::elevenLabs, "elevenLabs"},
    {ASREngine::deepgram, "deepgram"},
    {ASREngine::soniox, "soniox"},
    {ASREngine::openRouter, "openRouter"},
    {ASREngine::qwenASRSwiftStreaming, "qwenASRSwiftStreaming"},
    {ASREngine::nemotronASRSwiftStreaming, "nemotronASRSwiftStreaming"},
    {ASREngine::voxtralASRSwiftStreaming, "voxtralASRSwiftStreaming"},
    {ASREngine::parlixCloud, "parlixCloud"},
}}};

// Properties of ASREngine; stateless apart from what the system reports. Any thread.
struct ASREngines {
  static const std::array<ASREngine, 11>& allCases();
  static std::string_view rawValue(ASREngine engine) { return kASREngineTable.raw(engine); }
  // Exact match only: the legacy "qwenASRSwiftSimulated" is mapped by the settings decoder.
  static std::optional<ASREngine> fromRawValue(std::string_view raw) { return kASREngineTable.parse(raw); }

  static EngineType engineType(ASREngine engine);
  // The first engine (in case order) of the given engine type.
  static ASREngine fromEngineType(EngineType type);
  static std::string_view engineHint(ASREngine engine);
  static std::string_view displayName(ASREngine engine) { return EngineTypes::displayName(engineType(engine)); }
  static std::string_view shortDisplayName(ASREngine engine);
  static std::string_view shortDescription(ASREngine engine);
  static std::string_view iconName(ASREngine engine);
  static std::optional<std::string_view> signupURL(ASREngine engine);

  static bool isLocal(ASREngine engine);
  static bool isCloudEngine(ASREngine engine);
  static bool supportsStreaming(ASREngine engine);
  static bool isRealtimeCapable(ASREngine engine) { return supportsStreaming(engine); }
  static bool isQwenFamily(ASREngine engine) { return engine == ASREngine::qwenASRSwiftStreaming; }

  // Offered on this machine: the speech analyser never on Linux; the platform recogniser
  // when its model is installed; the own cloud when it is offered; the rest always.
  static bool isSupportedOnCurrentSystem(ASREngine engine);
  // Can run now: supported, and for local model engines the model installed, for the
  // platform recogniser a recogniser available, for the own cloud a device credential.
  static bool isRunnableOnCurrentSystem(ASREngine engine);
  // The supported engines in display order.
  static std::vector<ASREngine> availableEngines();
  static const std::array<ASREngine, 11>& displayOrder();
  // speechAnalyzer when the system offers it, else appleSpeech.
  static ASREngine defaultForSystem();
};

// The one-line status of an engine on the settings pages and in the menu.
struct ASREngineHealthDisplay {
  enum class Severity { ready, notConfigured, warning, unavailable };

  AppDisplayText content;
  Severity severity = Severity::ready;
  std::optional<std::string> symbolName;
  bool isReady = false;

  static constexpr std::string_view kWarningSymbol = "exclamationmark.triangle.fill";

  static ASREngineHealthDisplay forEngine(ASREngine engine, bool isSelected, bool isSupported, bool isRunnable,
                                          bool hasAPIKey, const std::optional<VerificationStatus>& status,
                                          bool requiresVerification);

  bool operator==(const ASREngineHealthDisplay&) const = default;
};

// A bare string holding the raw value; any other string throws UnknownRawValueError.
void to_json(nlohmann::json& j, ASREngine engine);
void from_json(const nlohmann::json& j, ASREngine& engine);

}  // namespace parlix

template <>
struct std::hash<parlix::ASREngine> {
  std::size_t operator()(parlix::ASREngine e) const noexcept { return static_cast<std::size_t>(e); }
};
