// The recognition engines every process knows, with their fixed identifiers and properties.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

struct EngineCapability;

// Declared order is the order of EngineTypes::allCases().
enum class EngineType {
  speechAnalyzer,
  appleSpeech,
  deepgram,
  soniox,
  elevenLabs,
  qwenASRSwiftStreaming,
  nemotronASRSwiftStreaming,
  voxtralASRSwiftStreaming,
  groq,
  openRouter,
  parlixCloud,
};

// The keychain item of an engine's key and the older item names still read.
struct KeychainKeySpec {
  std::string primary;
  std::vector<std::string> legacyAliases;
  bool operator==(const KeychainKeySpec&) const = default;
};

// Properties of EngineType; stateless, any thread.
struct EngineTypes {
  static const std::array<EngineType, 11>& allCases();

  // The identifier stored and sent everywhere ("apple_speech").
  static std::string_view rawValue(EngineType engine);
  // Exact, case-sensitive identifier; nullopt for anything else.
  static std::optional<EngineType> fromRawValue(std::string_view raw);
  // Lenient reader for names from preferences, key maps, keychain names and results:
  // trims, lower-cases, then accepts identifiers and legacy identifiers.
  static std::optional<EngineType> resolveIdentifier(std::optional<std::string_view> text);

  static std::string_view displayName(EngineType engine);
  static std::string_view description(EngineType engine);
  static constexpr std::string_view parlixCloudDescription = "云端听写，60+ 语言混说，免 API Key";

  // Lower sorts first; engines of equal priority are unordered among themselves.
  static int priority(EngineType engine);
  static bool lessByPriority(EngineType a, EngineType b) { return priority(a) < priority(b); }
  static std::string_view minSystemVersion(EngineType engine);
  static std::optional<std::string_view> fixedModelId(EngineType engine);

  // Names under which the engine's key may appear in an API-key map, in lookup order.
  static std::vector<std::string> apiKeyAliases(EngineType engine);
  static KeychainKeySpec keychainKeySpec(EngineType engine);

  static bool isOnDevice(EngineType engine);
  static bool isLocalMLXEngine(EngineType engine);
  static bool isRealtimeCapable(EngineType engine);
  static bool requiresSessionFinal(EngineType engine);
  static bool usesDataProtection(EngineType engine);
  static bool isQwenFamily(EngineType engine);
  static bool requiresStopFinalTrustGate(EngineType engine) { return isQwenFamily(engine); }
  static bool preservesMeetingAudioCompleteness(EngineType engine);
  // Every engine that sends audio off the machine (the platform recogniser included).
  static bool isCloudASR(EngineType engine);
  // How many biasing terms the engine takes and through which interface (EngineCapability.h).
  static EngineCapability injectionCapability(EngineType engine);
};

// JSON: a bare string holding the identifier; decoding accepts exact identifiers only.
void to_json(nlohmann::json& j, EngineType engine);
void from_json(const nlohmann::json& j, EngineType& engine);

}  // namespace parlix
