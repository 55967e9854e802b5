// Which engine and which runtime the speech service gets for its local model engines.
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Inference/Speech/CpuSpeechRuntime.h"
#include "LocalTestSupport.h"
#include "Tympan/Local/LocalEngines.h"

namespace parlix {
namespace {

TEST(LocalEnginesTest, CreatesTheThreeLocalEnginesOnly) {
  test::EngineHarness harness;
  for (auto type : {EngineType::qwenASRSwiftStreaming, EngineType::nemotronASRSwiftStreaming,
                    EngineType::voxtralASRSwiftStreaming}) {
    const auto engine = LocalEngines::create(type, harness.context());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->engineType(), type);
    EXPECT_EQ(engine->partialDeliveryStrategy(), PartialDeliveryStrategy::callbackOnly);
  }
  EXPECT_EQ(LocalEngines::create(EngineType::deepgram, harness.context()), nullptr);
}

TEST(LocalEnginesTest, ProcessRuntimeIsTheCpuRuntimeWithoutATestScript) {
  test::EngineHarness harness;
  const auto runtime = LocalEngines::processRuntime(harness.io.executor());
  EXPECT_EQ(runtime->name(), "cpu");
  EXPECT_EQ(LocalEngines::processRuntime(harness.io.executor()), runtime);
}

TEST(LocalEnginesTest, ATestScriptSelectsTheScriptedRuntime) {
  const auto script = std::filesystem::path(std::getenv("HOME")) / "speech-script.json";
  std::ofstream(script) << R"({"qwen3": {"speechPresence": ["speech"]}})";
  ::setenv(LocalEngines::kTestScriptVariable, script.c_str(), 1);
  test::EngineHarness harness;
  EXPECT_EQ(LocalEngines::processRuntime(harness.io.executor())->name(), "scripted");
}

TEST(LocalEnginesTest, OnTheCpuRuntimeAConnectReportsWhyTheModelCannotLoad) {
  test::LogRecorder::install();
  test::EngineHarness harness;
  test::installModel(ASRModelSeriesRegistry::nemotron(), "0.6b-8bit");
  LocalEngineContext context = harness.context();
  context.runtime = std::make_shared<inference::CpuSpeechRuntime>();
  const auto engine = LocalEngines::create(EngineType::nemotronASRSwiftStreaming, context);
  const auto error = test::sharedErrorOf([&] { harness.run(engine->connect("s", GlobalASRConfig())); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SharedError::Case::asrEngineUnavailable);
  EXPECT_EQ(error->message(), "Nemotron ASR model load failed: config.json: model_type is missing");
}

}  // namespace
}  // namespace parlix
