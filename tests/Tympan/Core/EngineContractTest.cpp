// The streaming engine contract's defaults and the process-wide API keys.
#include <gtest/gtest.h>

#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Core/GlobalAPIKeys.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

// Implements only what the contract requires; records the keys it is handed.
class KeyRecordingEngine final : public ASREngineDelegate {
 public:
  EngineType engineType() const override { return EngineType::deepgram; }
  awaitable<void> connect(std::string, GlobalASRConfig) override { co_return; }
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string, std::vector<uint8_t>) override {
    co_return std::nullopt;
  }
  awaitable<std::optional<RawEngineResult>> finalize(std::string, double) override {
    co_return RawEngineResult{.text = "done", .isSessionFinal = true};
  }
  awaitable<void> close(std::string) override { co_return; }
  awaitable<void> setApiKey(std::string apiKey, std::string sessionId) override {
    keys.emplace_back(std::move(sessionId), std::move(apiKey));
    co_return;
  }
  std::vector<std::pair<std::string, std::string>> keys;
};

TEST(ASREngineDelegateTest, DefaultStreamConfigHandsOnOnlyANonEmptyKey) {
  asio::io_context io;
  KeyRecordingEngine engine;
  test::runSync(io, engine.setStreamConfig(EngineStreamConfig{.modelId = "nova-3"}, "s1"));
  EXPECT_TRUE(engine.keys.empty());
  test::runSync(io, engine.setStreamConfig(EngineStreamConfig{.apiKey = "k"}, "s2"));
  EXPECT_EQ(engine.keys, (std::vector<std::pair<std::string, std::string>>{{"s2", "k"}}));
}

TEST(ASREngineDelegateTest, OptionalOperationsDefaultToNothing) {
  asio::io_context io;
  KeyRecordingEngine engine;
  test::runSync(io, engine.sendFinalize("s"));
  test::runSync(io, engine.preloadRuntime());
  test::runSync(io, engine.shutdownRuntime());
  test::runSync(io, engine.setResultCallback([](std::string, RawEngineResult) -> awaitable<void> { co_return; }));
  EXPECT_EQ(engine.partialDeliveryStrategy(), PartialDeliveryStrategy::pullOnly);
  const auto final = test::runSync(io, engine.finalize("s", 1.0));
  EXPECT_EQ(final, (RawEngineResult{.text = "done", .isSessionFinal = true}));
}

TEST(GlobalAPIKeysTest, TakesFirstNonBlankAliasAndForgetsReplacedKeys) {
  GlobalAPIKeys::setGlobalAPIKeys({{"elevenlabs", " \n"}, {"elevenLabs", "  key-2 "}, {"deepgram", "dg"}});
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(EngineType::elevenLabs), "key-2");
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(EngineType::deepgram), "dg");
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(EngineType::soniox), std::nullopt);
  EXPECT_EQ(GlobalAPIKeys::globalAPIKey(EngineType::qwenASRSwiftStreaming), std::nullopt);
  GlobalAPIKeys::setGlobalAPIKeys({});
  for (EngineType engine : EngineTypes::allCases()) EXPECT_EQ(GlobalAPIKeys::globalAPIKey(engine), std::nullopt);
}

}  // namespace
}  // namespace parlix
