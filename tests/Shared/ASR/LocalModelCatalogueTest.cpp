// Local recognition models: catalogue, installed check on real folders, the active
// variant file, and the chip bandwidth and speed estimate behind the recommendation.
#include <fstream>

#include <gtest/gtest.h>

#include "GoldenFile.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {
namespace fs = std::filesystem;

// Lays the variant's files out with their expected sizes (sparse, so they cost no disk),
// each scaled by `fraction`.
void install(const ASRModelSeries& series, const std::string& id, double fraction = 1.0) {
  const fs::path folder = *series.modelPath(id);
  fs::create_directories(folder);
  for (const auto& [name, bytes] : series.variant(id)->files) {
    std::ofstream(folder / name).put('x');
    fs::resize_file(folder / name, static_cast<uintmax_t>(static_cast<double>(bytes) * fraction));
  }
}

void writeActive(const ASRModelSeries& series, const std::string& text) {
  fs::create_directories(series.baseDirectory());
  std::ofstream(series.baseDirectory() / "active_variant") << text;
}

TEST(ASRModelSeriesTest, ActiveVariantFallsBackToInstalledThenDefault) {
  const ASRModelSeries& qwen = ASRModelSeriesRegistry::qwen3();
  EXPECT_EQ(qwen.defaultVariantID, ASRModelSeriesRegistry::recommendationForCurrentSystem().variantID);
  EXPECT_EQ(qwen.activeVariantID(), qwen.defaultVariantID);
  install(qwen, "1.7b-8bit");
  install(qwen, "0.6b-bf16");
  EXPECT_EQ(qwen.activeVariantID(), "0.6b-bf16");
  EXPECT_EQ(qwen.installedVariantIDs(), (std::vector<std::string>{"0.6b-bf16", "1.7b-8bit"}));

  writeActive(qwen, "1.7b-4bit\n");
  EXPECT_EQ(qwen.activeVariantID(), "1.7b-4bit");
  EXPECT_FALSE(qwen.isModelInstalled());
  EXPECT_EQ(qwen.modelPath(), qwen.modelsDirectory() / "qwen3-asr-1.7b-4bit");
  writeActive(qwen, "2b");
  EXPECT_EQ(qwen.activeVariantID(), qwen.defaultVariantID);
  writeActive(qwen, "\xFF\xFE");
  EXPECT_EQ(qwen.activeVariantID(), "0.6b-bf16");  // unreadable as text: like no file
}

TEST(ASRModelSeriesTest, SetsActiveVariantOnlyForCatalogueIds) {
  const ASRModelSeries& nemotron = ASRModelSeriesRegistry::nemotron();
  nemotron.setActiveVariantID("0.6b-bf16");
  EXPECT_EQ(test::readFile((nemotron.baseDirectory() / "active_variant").string()), "0.6b-bf16");
  EXPECT_EQ(fs::status(nemotron.baseDirectory()).permissions() & fs::perms::all, fs::perms::owner_all);
  try {
    nemotron.setActiveVariantID("2b");
    FAIL() << "expected invalidParameter";
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorCase(), SharedError::Case::invalidParameter);
    EXPECT_EQ(e.message(), "unknown nemotron-asr variant: 2b");
  }
  EXPECT_EQ(nemotron.activeVariantID(), "0.6b-bf16");
  EXPECT_EQ(nemotron.modelPath("x"), std::nullopt);
  EXPECT_EQ(nemotron.modelPath("../../x"), std::nullopt);
}

TEST(ASRModelSeriesTest, InstalledCheckWantsLargeFilesWhole) {
  const ASRModelSeries& voxtral = ASRModelSeriesRegistry::voxtral();
  install(voxtral, "4b-4bit", 0.9);
  EXPECT_FALSE(voxtral.isModelInstalled("4b-4bit"));
  install(voxtral, "4b-4bit", 1.0);
  EXPECT_TRUE(voxtral.isModelInstalled("4b-4bit"));
  // Small files only have to exist.
  const fs::path config = *voxtral.modelPath("4b-4bit") / "config.json";
  fs::resize_file(config, 0);
  EXPECT_TRUE(voxtral.isModelInstalled("4b-4bit"));
  fs::remove(config);
  EXPECT_FALSE(voxtral.isModelInstalled("4b-4bit"));
  EXPECT_FALSE(voxtral.isModelInstalled("unknown"));
}

TEST(ASRModelSeriesTest, CatalogueValues) {
  const auto& registry = ASRModelSeriesRegistry::qwen3();
  EXPECT_EQ(registry.variant("0.6b-4bit")->quantizationLabel(), "4bit");
  EXPECT_EQ(ASRModelSeriesRegistry::voxtral().variant("4b-fp16")->quantizationLabel(), "FP16");
  EXPECT_EQ(registry.variant("0.6b-bf16")->quantizationLabel(), "bf16");
  EXPECT_EQ(ASRModelSeriesRegistry::nemotron().variant("0.6b-bf16")->typicalMemoryText(), "2.0 GB");
  EXPECT_EQ(ASRModelSeriesRegistry::voxtral().variant("4b-fp16")->typicalMemoryText(), "10.7 GB");
  EXPECT_EQ(ASRModelSeriesRegistry::voxtral().variant("4b-fp16")->totalFileBytes(), 8'885'520'260);
  EXPECT_EQ(ASRModelSeriesRegistry::series(EngineType::deepgram), nullptr);
  EXPECT_EQ(ASRModelSeriesRegistry::series(EngineType::voxtralASRSwiftStreaming), &ASRModelSeriesRegistry::voxtral());
  const auto& groups = ASRModelSeriesRegistry::qwen3VariantGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].defaultVariantID(), "1.7b-4bit");
  EXPECT_TRUE(groups[0].contains("0.6b-bf16"));
  EXPECT_EQ(groups[0].variants(registry).size(), 3u);
  EXPECT_EQ(groups[0].variants(ASRModelSeriesRegistry::nemotron()).size(), 2u);  // ids the series lacks are skipped
}

TEST(ASRModelSeriesTest, RecommendsLargerModelOnlyWithMemoryAndBandwidth) {
  const struct {
    double memoryGB;
    const char* brand;
    const char* expected;
  } kCases[] = {
      {16, "Apple M2", "1.7b-4bit"},
      {15.99, "Apple M2", "0.6b-4bit"},
      {64, "Apple M1", "0.6b-4bit"},  // 68.25 GB/s
      {64, "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "0.6b-4bit"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.brand);
    EXPECT_EQ(ASRModelSeriesRegistry::recommendation(c.memoryGB, {c.brand, std::nullopt}).variantID, c.expected);
  }
}

TEST(AppleSiliconChipCatalogTest, LooksUpBandwidthByNameCoresAndTier) {
  const struct {
    const char* brand;
    std::optional<int64_t> cores;
    std::optional<double> expected;
  } kCases[] = {
      {"Apple M3 Max", 30, 300},        {"Apple M3 Max", 40, 400},   {"Apple M3 Max", std::nullopt, 400},
      {"Apple M4 Max", 32, 410},        {"Apple M4 Max", 40, 546},   {" APPLE M2 PRO \n", std::nullopt, 200},
      {"Apple M6 Pro", std::nullopt, 307}, {"Apple M6", std::nullopt, 153}, {"Apple M7 Max", std::nullopt, 614},
      {"Apple M4 Ultra", std::nullopt, 819}, {"Apple M3 Ultra", std::nullopt, 819},
      {"Intel(R) Xeon(R) CPU", std::nullopt, std::nullopt}, {"Apple A17", std::nullopt, std::nullopt},
      {"Apple M", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.brand);
    EXPECT_EQ(AppleSiliconChipCatalog::memoryBandwidthGBps({c.brand, c.cores}), c.expected);
  }
  EXPECT_FALSE(AppleSiliconChipCatalog::current().gpuCoreCount.has_value());
}

TEST(LocalModelSpeedEstimatorTest, EstimatesDecodingSpeed) {
  using L = LocalModelSpeedEstimator;
  EXPECT_NEAR(L::estimatedTPS(4'000'000'000, 400), 1 / 0.022, 1e-9);
  EXPECT_EQ(L::speedLevel(L::estimatedTPS(4'000'000'000, 400)), 3);
  EXPECT_DOUBLE_EQ(L::estimatedTPS(4'500'000'000, 614, 60, L::releaseHostFloorSeconds), 60);
  EXPECT_NEAR(L::estimatedTPS(1000, 614, 10000, L::releaseHostFloorSeconds), 1 / 0.0038, 1e-9);
  EXPECT_EQ(L::estimatedTPS(0, 614, 60, 0.0038), 0);
  const std::pair<double, int> kLevels[] = {{80, 5}, {79.99, 4}, {15, 2}, {14.99, 1}, {0, 1}, {NAN, 1}};
  for (auto [tps, level] : kLevels) EXPECT_EQ(L::speedLevel(tps), level) << tps;

  const auto zero = L::estimate(0, std::nullopt, {"Apple M4 Pro", std::nullopt});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->tps, 0);
  EXPECT_EQ(zero->level, 1);
  EXPECT_FALSE(L::estimate(4'000'000'000, std::nullopt, {"Intel(R) Core(TM) i5", std::nullopt}));
  EXPECT_NEAR(L::estimatedQwen38PrefillTPS(614), 830, 1e-9);
}

}  // namespace
}  // namespace parlix
