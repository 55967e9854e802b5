// Engine identifiers: strict and lenient readers, JSON form, key names and ordering.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using E = EngineType;

TEST(EngineTypeTest, ResolvesLooseAndLegacyIdentifiers) {
  const struct {
    const char* text;
    std::optional<EngineType> expected;
  } kCases[] = {
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"apple", E::appleSpeech},
      {"  APPLE-Speech\n", E::appleSpeech},
      {"speech-analyzer", E::speechAnalyzer},
      {"SpeechAnalyzer", E::speechAnalyzer},
      {"open-router", E::openRouter},
      {"openRouter", E::openRouter},
      {"elevenLabs", E::elevenLabs},
      {"qwen_asr_swift_simulated", E::qwenASRSwiftStreaming},
      {"QwenASRSwiftStreaming", E::qwenASRSwiftStreaming},
      {"qwen", std::nullopt},
      {"qwen-asr", std::nullopt},
      {"nemotron", E::nemotronASRSwiftStreaming},
      {"voxtral", E::voxtralASRSwiftStreaming},
      {"Deepgram", E::deepgram},
      {"parlix_cloud", E::parlixCloud},
      {"parlixcloud", std::nullopt},
      {"parlix-cloud", std::nullopt},
  };
  EXPECT_EQ(EngineTypes::resolveIdentifier(std::nullopt), std::nullopt);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EngineTypes::resolveIdentifier(c.text), c.expected);
  }
}

TEST(EngineTypeTest, StrictReaderAndJsonAcceptOnlyExactIdentifiers) {
  EXPECT_EQ(EngineTypes::fromRawValue("deepgram"), E::deepgram);
  EXPECT_EQ(EngineTypes::fromRawValue("Deepgram"), std::nullopt);
  EXPECT_EQ(CodableHelpers::decode<EngineType>(R"("apple_speech")"), E::appleSpeech);
  EXPECT_THROW(CodableHelpers::decode<EngineType>(R"("apple")"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<EngineType>(R"("Apple_Speech")"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<EngineType>("3"), SharedError);
  EXPECT_EQ(nlohmann::json(E::openRouter).dump(), "\"openrouter\"");
  for (EngineType e : EngineTypes::allCases()) {
    EXPECT_EQ(EngineTypes::fromRawValue(EngineTypes::rawValue(e)), e);
    EXPECT_EQ(EngineTypes::resolveIdentifier(EngineTypes::rawValue(e)), e);
  }
}

TEST(EngineTypeTest, NamesKeysUnderIdentifierAndLegacyAliases) {
  EXPECT_EQ(EngineTypes::keychainKeySpec(E::openRouter),
            (KeychainKeySpec{"asr_api_key_openrouter", {"asr_api_key_openRouter"}}));
  EXPECT_EQ(EngineTypes::keychainKeySpec(E::parlixCloud), (KeychainKeySpec{"asr_api_key_parlix_cloud", {}}));
  EXPECT_EQ(EngineTypes::keychainKeySpec(E::appleSpeech).primary, "asr_api_key_apple_speech");
  EXPECT_TRUE(EngineTypes::apiKeyAliases(E::voxtralASRSwiftStreaming).empty());
  EXPECT_EQ(EngineTypes::apiKeyAliases(E::elevenLabs), (std::vector<std::string>{"elevenlabs", "elevenLabs"}));
}

TEST(EngineTypeTest, OrdersByPriorityWithoutTieBreak) {
  std::vector<EngineType> engines = {E::voxtralASRSwiftStreaming, E::deepgram, E::speechAnalyzer,
                                     E::qwenASRSwiftStreaming};
  std::sort(engines.begin(), engines.end(), EngineTypes::lessByPriority);
  EXPECT_EQ(engines, (std::vector<EngineType>{E::speechAnalyzer, E::qwenASRSwiftStreaming, E::deepgram,
                                              E::voxtralASRSwiftStreaming}));
  EXPECT_FALSE(EngineTypes::lessByPriority(E::deepgram, E::soniox));
  EXPECT_FALSE(EngineTypes::lessByPriority(E::soniox, E::deepgram));
}

TEST(EngineTypeTest, CapabilityTableMatchesEngines) {
  for (EngineType e : EngineTypes::allCases()) {
    SCOPED_TRACE(std::string(EngineTypes::rawValue(e)));
    EXPECT_EQ(EngineTypes::minSystemVersion(e), e == E::speechAnalyzer ? "26.0" : "14.0");
    EXPECT_EQ(EngineTypes::isRealtimeCapable(e), e != E::groq && e != E::openRouter);
    EXPECT_EQ(EngineTypes::requiresSessionFinal(e), e == E::soniox || e == E::parlixCloud);
    EXPECT_EQ(EngineTypes::isCloudASR(e), !EngineTypes::isOnDevice(e));
    EXPECT_EQ(EngineTypes::requiresStopFinalTrustGate(e), e == E::qwenASRSwiftStreaming);
  }
  EXPECT_FALSE(EngineTypes::isOnDevice(E::appleSpeech));
  EXPECT_TRUE(EngineTypes::usesDataProtection(E::parlixCloud));
  EXPECT_TRUE(EngineTypes::preservesMeetingAudioCompleteness(E::nemotronASRSwiftStreaming));
  EXPECT_EQ(EngineTypes::fixedModelId(E::parlixCloud), "parlix-asr-1");
  EXPECT_EQ(EngineTypes::fixedModelId(E::soniox), std::nullopt);
  EXPECT_EQ(EngineTypes::displayName(E::deepgram), "Deepgram（云端）");
  EXPECT_EQ(EngineTypes::description(E::parlixCloud), EngineTypes::parlixCloudDescription);
}

}  // namespace
}  // namespace parlix
