// The built-in catalogue and the registry's answers that need no disk.
#include <gtest/gtest.h>

#include <set>

#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"

namespace parlix {
namespace {

using R = LocalMLXTextModelRegistry;

TEST(CatalogueTest, HoldsTheTwentyTwoModelsWithTheirTotals) {
  const struct {
    const LocalMLXTextModelManifest& m;
    std::size_t files;
    int64_t all, weights;
    const char* quantization;
  } kRows[] = {
      {R::qwen3_0_6B_4bit(), 9, 351383618, 335450584, "4bit"},
      {R::qwen35_2B_OptiQ_4bit(), 10, 2216894325, 2196751891, "4bit"},
      {R::qwen35_2B_8bit(), 10, 2689718309, 2662910403, "8bit"},
      {R::qwen35_2B_bf16(), 10, 4453334084, 4426559145, "bf16"},
      {R::qwen3_4B_instruct_2507_dwq2510(), 11, 2278968304, 2263022417, "4bit"},
      {R::qwen3_4B_instruct_2507_8bit(), 11, 4290106233, 4274158989, "8bit"},
      {R::qwen3_4B_instruct_2507_bf16(), 8, 8056443416, 8044981893, "bf16"},
      {R::qwen38_27B_OptiQ_4bit(), 14, 20681930313, 20661449393, "4bit"},
      {R::qwen38_27B_8bit(), 17, 29531519120, 29501218479, "8bit"},
      {R::qwen38_27B_bf16(), 22, 54743804475, 54713606485, "bf16"},
      {R::gemma4_E2B_IT_4bit(), 8, 3583086498, 3550670554, "4bit"},
      {R::gemma4_E2B_IT_8bit(), 9, 5899034767, 5866581158, "8bit"},
      {R::gemma4_E2B_IT_bf16(), 10, 10241240183, 10208843414, "bf16"},
      {R::gemma4_E4B_IT_qat_4bit(), 9, 6830817013, 6798307742, "4bit"},
      {R::gemma4_E4B_IT_qat_8bit(), 9, 8913485593, 8880976322, "8bit"},
      {R::gemma4_E4B_IT_qat_bf16(), 11, 15914873807, 15882465266, "bf16"},
      {R::gemma4_12B_IT_qat_OptiQ_4bit(), 10, 9036392983, 9003966484, "4bit"},
      {R::gemma4_12B_IT_qat_8bit(), 10, 12748568868, 12716202689, "8bit"},
      {R::gemma4_12B_IT_qat_bf16(), 12, 23951813199, 23919548229, "bf16"},
      {R::gemma4_26B_A4B_IT_qat_4bit(), 10, 15641239295, 15608838574, "4bit"},
      {R::gemma4_26B_A4B_IT_qat_8bit(), 13, 27986041902, 27953641181, "8bit"},
      {R::gemma4_26B_A4B_IT_qat_bf16(), 18, 51644315265, 51612010983, "bf16"},
  };
  ASSERT_EQ(R::supportedModels().size(), std::size(kRows));
  std::set<std::string> ids, dirs;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const auto& row = kRows[i];
    SCOPED_TRACE(row.m.modelID);
    EXPECT_EQ(R::supportedModels()[i], row.m);  // catalogue order
    EXPECT_EQ(row.m.files.size(), row.files);
    int64_t all = 0;
    for (const auto& [path, bytes] : row.m.files) all += bytes;
    EXPECT_EQ(all, row.all);
    EXPECT_EQ(row.m.weightBytes(), row.weights);
    EXPECT_EQ(row.m.quantizationLabel(), row.quantization);
    // Exactly one of the two memory figures.
    EXPECT_NE(row.m.typicalTextMemoryMB.has_value(), row.m.estimatedTextMemoryMB.has_value());
    ids.insert(row.m.modelID);
    dirs.insert(row.m.dirName);
  }
  EXPECT_EQ(ids.size(), 22u);
  EXPECT_EQ(dirs.size(), 22u);
  EXPECT_EQ(R::inputCompletionOnlyModelIDs(), std::set<std::string>{"mlx-community/Qwen3-0.6B-4bit"});
}

TEST(CatalogueTest, ManifestFiguresFollowTheirFiles) {
  EXPECT_EQ(R::qwen35_2B_OptiQ_4bit().decodeBytes(), 1533885748);
  EXPECT_EQ(R::qwen35_2B_8bit().decodeBytes(), 2662910403);
  EXPECT_EQ(R::gemma4_E2B_IT_4bit().decodeBytes(), 600000000);
  LocalMLXTextModelManifest m = R::qwen35_2B_OptiQ_4bit();
  m.decodeWeightBytesOverride.reset();
  EXPECT_EQ(m.decodeBytes(), 2196751891);
  m.files = {{"model.SAFETENSORS", 10}, {"config.json", 5}};
  EXPECT_EQ(m.weightBytes(), 0);

  const struct {
    const char* id;
    std::optional<std::string> label;
  } kLabels[] = {{"a/Model-8bit-4bit", "8bit"}, {"a/m-4bit-bf16", "bf16"}, {"a/M-BF16", "bf16"}, {"a/m-q4", std::nullopt}};
  for (const auto& c : kLabels) {
    m.modelID = c.id;
    EXPECT_EQ(m.quantizationLabel(), c.label) << c.id;
  }
  auto other = R::qwen3_0_6B_4bit();
  other.files["config.json"] += 1;
  EXPECT_NE(other, R::qwen3_0_6B_4bit());
  int64_t companion = 0;
  for (const auto& [path, bytes] : R::gemma4_12B_IT_qat_OptiQ_4bit().companion->files) companion += bytes;
  EXPECT_EQ(companion, 237903697);
}

TEST(CatalogueTest, SeriesGroupTheQuantisationsWithTheFourBitFirst) {
  ASSERT_EQ(R::allSeries().size(), 7u);
  for (const auto& series : R::allSeries()) {
    SCOPED_TRACE(series.id);
    ASSERT_EQ(series.variants.size(), 3u);
    EXPECT_EQ(series.defaultVariant()->id, "4bit");
    for (const auto& v : series.variants) {
      EXPECT_EQ(v.label, v.id);
      EXPECT_EQ(v.manifest.displayName, series.displayName);
    }
  }
  EXPECT_EQ(R::qwen38_27BSeries().variant("mlx-community/Qwen3.8-27B-8bit")->id, "8bit");
  EXPECT_EQ(R::qwen38_27BSeries().variant(R::gemma4_E2B_IT_4bit().modelID), nullptr);
  EXPECT_EQ(R::qwen35_2BSeries().variant("mlx-community/qwen3.5-2b-mlx-8bit"), nullptr);
  const LocalMLXTextModelSeries empty;
  EXPECT_EQ(empty.defaultVariant(), nullptr);
  EXPECT_TRUE(empty.variantModelIDs().empty());
}

TEST(CatalogueTest, ListEntriesPutOneSeriesRowWhereItsFirstMemberStood) {
  const auto other = R::qwen3_0_6B_4bit();
  const auto entries = R::listEntries({R::qwen38_27B_8bit(), other, R::qwen38_27B_bf16()});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], R::ListEntry{R::qwen38_27BSeries()});
  EXPECT_EQ(entries[1].id(), other.modelID);
  EXPECT_TRUE(R::listEntries({}).empty());
  // The rewriting list from the catalogue alone leaves out the completion-only model.
  EXPECT_EQ(R::enhancementModels().size(), 21u);
}

TEST(CatalogueTest, MemoryLadderAndRecommendations) {
  EXPECT_EQ(R::defaultModelID(16.0), R::gemma4_E4B_IT_qat_4bit().modelID);
  EXPECT_EQ(R::defaultModelID((17179869184.0 - 1) / 1073741824.0), R::qwen35_2B_OptiQ_4bit().modelID);
  EXPECT_EQ(R::defaultModelID(24.0), R::gemma4_12B_IT_qat_OptiQ_4bit().modelID);
  EXPECT_EQ(R::defaultModelID(48.0), R::qwen38_27B_OptiQ_4bit().modelID);
  EXPECT_TRUE(R::isRecommended("no/such-model", 4));
  EXPECT_TRUE(R::isRecommended(R::gemma4_12B_IT_qat_OptiQ_4bit().modelID, 24.0));
  EXPECT_FALSE(R::isRecommended(R::gemma4_12B_IT_qat_OptiQ_4bit().modelID, 23.9));
  EXPECT_EQ(R::requiredMemoryGB("no/such-model"), 16);
  EXPECT_EQ(R::requiredMemoryGB(R::qwen38_27B_bf16().modelID), 128);
  for (const auto& id : R::largeModelIDs()) EXPECT_GE(*R::manifest(id)->minMemoryGB, 16) << id;
  EXPECT_EQ(R::largeModelIDs().front(), R::qwen35_2B_8bit().modelID);
}

TEST(CatalogueTest, TheMachineDefaultIsAModelTheRuntimeRuns) {
  EXPECT_EQ(R::registeredModelTypes(), std::set<std::string>{"qwen3"});
  EXPECT_TRUE(R::isRunnable(R::qwen3_4B_instruct_2507_8bit().modelID));
  EXPECT_FALSE(R::isRunnable(R::gemma4_E4B_IT_qat_4bit().modelID));
  EXPECT_FALSE(R::isRunnable(R::qwen38_27B_OptiQ_4bit().modelID));
  const std::string chosen = R::defaultModelID();
  EXPECT_TRUE(R::isRunnable(chosen));
  EXPECT_FALSE(R::inputCompletionOnlyModelIDs().contains(chosen));
  EXPECT_EQ(chosen, R::qwen3_4B_instruct_2507_dwq2510().modelID);
}

TEST(CatalogueTest, DrafterAndBackend) {
  EXPECT_EQ(R::dflashDrafter(R::qwen38_27B_8bit().modelID), R::qwen38_27B_DFlashDrafter());
  EXPECT_EQ(R::dflashDrafter(R::gemma4_E2B_IT_4bit().modelID), std::nullopt);
  EXPECT_EQ(R::dflashDrafterSnapshot("qwen3.8-27b-dflash2-drafter"),
            R::baseDirectory() / "qwen3.8-27b-dflash2-drafter-q4g64-v1.safetensors");
  using B = R::Backend;
  EXPECT_EQ(R::resolveBackend(LocalMLXTextModelModality::text, true), B::llm);
  EXPECT_EQ(R::resolveBackend(LocalMLXTextModelModality::multimodal, false), B::llm);
  EXPECT_EQ(R::resolveBackend(LocalMLXTextModelModality::multimodal, true), B::vlm);
  EXPECT_EQ(kLocalMLXTextModelModalityTable.parse("Text"), std::nullopt);
  EXPECT_EQ(kLocalMLXTextModelModalityTable.parse(""), std::nullopt);
}

}  // namespace
}  // namespace parlix
