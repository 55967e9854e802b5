// Engine availability, version requirements and the capability report.
#include <fstream>

#include <gtest/gtest.h>

#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/System/SystemCapabilities.h"

namespace parlix {
namespace {

using E = EngineType;

void installActiveVariant(const ASRModelSeries& series) {
  const auto& variant = series.defaultVariant();
  const auto folder = *series.modelPath(variant.id);
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : variant.files) {
    std::ofstream(folder / name).close();
    std::filesystem::resize_file(folder / name, static_cast<uintmax_t>(bytes));  // sparse
  }
}

TEST(SystemCapabilitiesTest, EnginesWithoutLocalModelsOrRecogniser) {
  SystemCapabilities::setRecognizerProbe([] { return false; });
  EXPECT_EQ(SystemCapabilities::availableEngines(),
            (std::vector<E>{E::deepgram, E::soniox, E::elevenLabs, E::parlixCloud}));
  EXPECT_EQ(SystemCapabilities::recommendedEngine(), E::appleSpeech);
  EXPECT_FALSE(SystemCapabilities::supportsOnDeviceRecognition());
  EXPECT_TRUE(SystemCapabilities::supportsRealtimeRecognition());
  EXPECT_FALSE(SystemCapabilities::isEngineAvailable(E::groq));
}

TEST(SystemCapabilitiesTest, RecogniserAndInstalledModelsJoinInPriorityOrder) {
  SystemCapabilities::setRecognizerProbe([] { return true; });
  installActiveVariant(ASRModelSeriesRegistry::nemotron());
  EXPECT_EQ(SystemCapabilities::availableEngines(),
            (std::vector<E>{E::appleSpeech, E::deepgram, E::soniox, E::elevenLabs, E::parlixCloud,
                            E::nemotronASRSwiftStreaming}));
  EXPECT_TRUE(SystemCapabilities::supportsOnDeviceRecognition());
  EXPECT_TRUE(SystemCapabilities::supportsLongAudioRecognition());
  installActiveVariant(ASRModelSeriesRegistry::qwen3());
  EXPECT_EQ(SystemCapabilities::availableEngines()[1], E::qwenASRSwiftStreaming);
}

TEST(SystemCapabilitiesTest, MinimumVersionAgainstTheRunningSystem) {
  const auto v = SystemCapabilities::systemVersion();
  const auto major = std::to_string(v.major);
  const struct {
    std::string version;
    bool meets;
  } kCases[] = {
      {major, true},
      {major + "." + std::to_string(v.minor), true},
      {major + "." + std::to_string(v.minor + 1), false},
      {std::to_string(v.major + 1) + ".0", false},
      {"", false},
      {"abc", false},
      {"x." + major, true},  // pieces that are not numbers are skipped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(SystemCapabilities::meetsMinimumVersion(c.version), c.meets);
  }
  EXPECT_FALSE(SystemCapabilities::engineMeetsSystemRequirement(E::speechAnalyzer));
  EXPECT_TRUE(SystemCapabilities::engineMeetsSystemRequirement(E::appleSpeech));
  EXPECT_FALSE(SystemCapabilities::supportsSpeechAnalyzer());
}

TEST(SystemCapabilitiesTest, ReportListsEnginesAndFeatures) {
  SystemCapabilities::setRecognizerProbe([] { return true; });
  const std::string report = SystemCapabilities::capabilityReport();
  EXPECT_EQ(report.rfind("=== System Capabilities Report ===\nSystem Version: ", 0), 0u);
  EXPECT_NE(report.find("\n\nSupported Engines:\n  ✅ Apple 语音识别\n     短句反馈快、自动标点，适合日常听写\n"),
            std::string::npos);
  EXPECT_NE(report.find("Recommended Engine:\n  🌟 Apple 语音识别\n"), std::string::npos);
  EXPECT_NE(report.find("  On-Device Recognition: ❌\n"), std::string::npos);
  EXPECT_NE(report.find("  Realtime Recognition: ✅\n" + std::string(34, '=')), std::string::npos);
  EXPECT_NE(report.back(), '\n');
}

}  // namespace
}  // namespace parlix
