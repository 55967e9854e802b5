// The built-in catalogue: 22 local text models of two families in three quantisations,
// their seven series, the companion of Gemma 4 12B and the drafter of Qwen3.8 27B.
//
// Where the exact size of every file of a model is not known, its files hold sizes that add
// up to the model's known totals (all bytes and weight bytes) and `exactFileSizes` is false,
// so installation checks judge its weight files by their own headers.
#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"

namespace parlix {
namespace {

LocalMLXTextModelCompanionManifest gemma12BAssistant() {
  return {"mlx-community/gemma-4-12B-it-qat-assistant-4bit",
          "37ae18bbbc2c569d1c9ff6a5ca9359051f522df4",
          "gemma-4-12b-it-qat-assistant-4bit",
          {{"config.json", 2991}, {"model.safetensors", 237894178}, {"model.safetensors.index.json", 6528}}};
}

}  // namespace

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen3_0_6B_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3-0.6B-4bit", "qwen3-0.6b-4bit", "Qwen3 0.6B", "约 351 MB", 368,
      LocalMLXTextModelModality::text, true, false,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      {{"added_tokens.json", 707},
           {"config.json", 937},
           {"merges.txt", 1671853},
           {"model.safetensors", 335450584},
           {"model.safetensors.index.json", 49731},
           {"special_tokens_map.json", 613},
           {"tokenizer.json", 11422654},
           {"tokenizer_config.json", 9706},
           {"vocab.json", 2776833}},
      true};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen35_2B_OptiQ_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3.5-2B-OptiQ-4bit", "qwen3.5-2b-optiq-4bit", "Qwen3.5 2B", "约 2.06 GB", 1473,
      LocalMLXTextModelModality::text, true, false,
      8.0, 1533885748, std::nullopt, 256.9, std::nullopt,
      {{"chat_template.jinja", 7755},
           {"config.json", 42306},
           {"generation_config.json", 148},
           {"kv_config.json", 396},
           {"model.safetensors", 1533885748},
           {"model.safetensors.index.json", 81643},
           {"optiq/optiq_vision.safetensors", 662866143},
           {"optiq_metadata.json", 19708},
           {"tokenizer.json", 19989343},
           {"tokenizer_config.json", 1135}},
      true};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen35_2B_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3.5-2B-MLX-8bit", "qwen3.5-2b-8bit", "Qwen3.5 2B", "约 2.50 GB", std::nullopt,
      LocalMLXTextModelModality::text, false, false,
      16.0, std::nullopt, 3072, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 7755},
           {"config.json", 3480},
           {"model.safetensors", 2662910403},
           {"model.safetensors.index.json", 81643},
           {"preprocessor_config.json", 390},
           {"processor_config.json", 1135},
           {"tokenizer.json", 19989343},
           {"tokenizer_config.json", 1135},
           {"video_preprocessor_config.json", 385},
           {"vocab.json", 6722640}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen35_2B_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3.5-2B-MLX-bf16", "qwen3.5-2b-bf16", "Qwen3.5 2B", "约 4.15 GB", std::nullopt,
      LocalMLXTextModelModality::text, false, false,
      16.0, std::nullopt, 5120, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 7755},
           {"config.json", 3480},
           {"model.safetensors", 4426559145},
           {"model.safetensors.index.json", 81643},
           {"preprocessor_config.json", 390},
           {"processor_config.json", 1135},
           {"tokenizer.json", 19989343},
           {"tokenizer_config.json", 1135},
           {"video_preprocessor_config.json", 385},
           {"vocab.json", 6689673}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen3_4B_instruct_2507_dwq2510() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3-4B-Instruct-2507-4bit-DWQ-2510", "qwen3-4b-instruct-2507-4bit-dwq2510", "Qwen3 4B", "约 2.3 GB", 2246,
      LocalMLXTextModelModality::text, false, false,
      16.0, std::nullopt, std::nullopt, 145.8, std::nullopt,
      {{"added_tokens.json", 707},
           {"chat_template.jinja", 5440},
           {"config.json", 1030},
           {"generation_config.json", 238},
           {"merges.txt", 1671853},
           {"model.safetensors", 2263022417},
           {"model.safetensors.index.json", 61099},
           {"special_tokens_map.json", 613},
           {"tokenizer.json", 11422654},
           {"tokenizer_config.json", 5420},
           {"vocab.json", 2776833}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen3_4B_instruct_2507_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3-4B-Instruct-2507-8bit", "qwen3-4b-instruct-2507-8bit", "Qwen3 4B", "约 4.00 GB", std::nullopt,
      LocalMLXTextModelModality::text, false, false,
      16.0, std::nullopt, 5120, std::nullopt, std::nullopt,
      {{"added_tokens.json", 707},
           {"chat_template.jinja", 5440},
           {"config.json", 1030},
           {"generation_config.json", 238},
           {"merges.txt", 1671853},
           {"model.safetensors", 4274158989},
           {"model.safetensors.index.json", 62456},
           {"special_tokens_map.json", 613},
           {"tokenizer.json", 11422654},
           {"tokenizer_config.json", 5420},
           {"vocab.json", 2776833}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen3_4B_instruct_2507_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3-4B-Instruct-2507-bf16", "qwen3-4b-instruct-2507-bf16", "Qwen3 4B", "约 7.50 GB", std::nullopt,
      LocalMLXTextModelModality::text, false, false,
      24.0, std::nullopt, 9216, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 5440},
           {"config.json", 727},
           {"generation_config.json", 238},
           {"model-00001-of-00002.safetensors", 4022490947},
           {"model-00002-of-00002.safetensors", 4022490946},
           {"model.safetensors.index.json", 27044},
           {"tokenizer.json", 11422654},
           {"tokenizer_config.json", 5420}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen38_27B_OptiQ_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3.8-27B-OptiQ-4bit", "qwen3.8-27b-optiq-4bit", "Qwen3.8 27B", "约 19.26 GB", std::nullopt,
      LocalMLXTextModelModality::text, true, false,
      48.0, 19425651721, 19200, 26.2, std::nullopt,
      {{"chat_template.jinja", 8952},
           {"config.json", 109122},
           {"generation_config.json", 202},
           {"model-00001-of-00004.safetensors", 5324175241},
           {"model-00002-of-00004.safetensors", 5334249716},
           {"model-00003-of-00004.safetensors", 5361861644},
           {"model-00004-of-00004.safetensors", 3405365120},
           {"model.safetensors.index.json", 208920},
           {"optiq/metadata.json", 52391},
           {"optiq/mtp.safetensors", 314300461},
           {"optiq/optiq_vision.safetensors", 921497211},
           {"optiq/sensitivity.json", 110806},
           {"tokenizer.json", 19989325},
           {"tokenizer_config.json", 1202}},
      true};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen38_27B_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3.8-27B-8bit", "qwen3.8-27b-8bit", "Qwen3.8 27B", "约 29.5 GB", std::nullopt,
      LocalMLXTextModelModality::text, true, false,
      64.0, std::nullopt, 32768, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 8952},
           {"config.json", 3560},
           {"generation_config.json", 202},
           {"merges.txt", 3383407},
           {"model-00001-of-00006.safetensors", 4916869747},
           {"model-00002-of-00006.safetensors", 4916869747},
           {"model-00003-of-00006.safetensors", 4916869747},
           {"model-00004-of-00006.safetensors", 4916869746},
           {"model-00005-of-00006.safetensors", 4916869746},
           {"model-00006-of-00006.safetensors", 4916869746},
           {"model.safetensors.index.json", 189257},
           {"preprocessor_config.json", 390},
           {"processor_config.json", 1202},
           {"tokenizer.json", 19989325},
           {"tokenizer_config.json", 1202},
           {"video_preprocessor_config.json", 385},
           {"vocab.json", 6722759}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::qwen38_27B_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/Qwen3.8-27B-bf16", "qwen3.8-27b-bf16", "Qwen3.8 27B", "约 54.7 GB", std::nullopt,
      LocalMLXTextModelModality::text, true, false,
      128.0, std::nullopt, 58368, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 8952},
           {"config.json", 3560},
           {"generation_config.json", 202},
           {"merges.txt", 3383407},
           {"model-00001-of-00011.safetensors", 4973964226},
           {"model-00002-of-00011.safetensors", 4973964226},
           {"model-00003-of-00011.safetensors", 4973964226},
           {"model-00004-of-00011.safetensors", 4973964226},
           {"model-00005-of-00011.safetensors", 4973964226},
           {"model-00006-of-00011.safetensors", 4973964226},
           {"model-00007-of-00011.safetensors", 4973964226},
           {"model-00008-of-00011.safetensors", 4973964226},
           {"model-00009-of-00011.safetensors", 4973964226},
           {"model-00010-of-00011.safetensors", 4973964226},
           {"model-00011-of-00011.safetensors", 4973964225},
           {"model.safetensors.index.json", 86606},
           {"preprocessor_config.json", 390},
           {"processor_config.json", 1202},
           {"tokenizer.json", 19989325},
           {"tokenizer_config.json", 1202},
           {"video_preprocessor_config.json", 385},
           {"vocab.json", 6722759}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_E2B_IT_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-e2b-it-4bit", "gemma-4-e2b-it-4bit", "Gemma 4 E2B", "约 3.34 GB", 2513,
      LocalMLXTextModelModality::multimodal, false, false,
      16.0, 600000000, std::nullopt, 183.0, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model.safetensors", 3550670554},
           {"model.safetensors.index.json", 217715},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_E2B_IT_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-e2b-it-8bit", "gemma-4-e2b-it-8bit", "Gemma 4 E2B", "约 5.49 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      16.0, std::nullopt, 5120, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00002.safetensors", 2933290579},
           {"model-00002-of-00002.safetensors", 2933290579},
           {"model.safetensors.index.json", 255380},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_E2B_IT_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-e2b-it-bf16", "gemma-4-e2b-it-bf16", "Gemma 4 E2B", "约 9.54 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      24.0, std::nullopt, 8192, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00003.safetensors", 3402947805},
           {"model-00002-of-00003.safetensors", 3402947805},
           {"model-00003-of-00003.safetensors", 3402947804},
           {"model.safetensors.index.json", 198540},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_E4B_IT_qat_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-E4B-it-qat-4bit", "gemma-4-e4b-it-qat-4bit", "Gemma 4 E4B", "约 6.36 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      16.0, 2300000000, 6144, 85.2, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00002.safetensors", 3399153871},
           {"model-00002-of-00002.safetensors", 3399153871},
           {"model.safetensors.index.json", 311042},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_E4B_IT_qat_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-E4B-it-qat-8bit", "gemma-4-e4b-it-qat-8bit", "Gemma 4 E4B", "约 8.30 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      24.0, std::nullopt, 8192, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00002.safetensors", 4440488161},
           {"model-00002-of-00002.safetensors", 4440488161},
           {"model.safetensors.index.json", 311042},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_E4B_IT_qat_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-E4B-it-qat-bf16", "gemma-4-e4b-it-qat-bf16", "Gemma 4 E4B", "约 14.82 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      32.0, std::nullopt, 14336, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00004.safetensors", 3970616317},
           {"model-00002-of-00004.safetensors", 3970616317},
           {"model-00003-of-00004.safetensors", 3970616316},
           {"model-00004-of-00004.safetensors", 3970616316},
           {"model.safetensors.index.json", 210312},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_12B_IT_qat_OptiQ_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-12B-it-qat-OptiQ-4bit", "gemma-4-12b-it-qat-optiq-4bit", "Gemma 4 12B", "约 8.64 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      24.0, 8899205492, 9216, 46.8, gemma12BAssistant(),
      {{"chat_template.jinja", 18683},
           {"config.json", 71883},
           {"generation_config.json", 260},
           {"model-00001-of-00002.safetensors", 5367057485},
           {"model-00002-of-00002.safetensors", 3532148007},
           {"model.safetensors.index.json", 129478},
           {"optiq/optiq_vision.safetensors", 104760992},
           {"optiq_metadata.json", 33789},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      true};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_12B_IT_qat_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-12B-it-qat-8bit", "gemma-4-12b-it-qat-8bit", "Gemma 4 12B", "约 11.87 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      32.0, std::nullopt, 13312, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00003.safetensors", 4238734230},
           {"model-00002-of-00003.safetensors", 4238734230},
           {"model-00003-of-00003.safetensors", 4238734229},
           {"model.safetensors.index.json", 167950},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_12B_IT_qat_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-12B-it-qat-bf16", "gemma-4-12b-it-qat-bf16", "Gemma 4 12B", "约 22.31 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      64.0, std::nullopt, 24576, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00005.safetensors", 4783909646},
           {"model-00002-of-00005.safetensors", 4783909646},
           {"model-00003-of-00005.safetensors", 4783909646},
           {"model-00004-of-00005.safetensors", 4783909646},
           {"model-00005-of-00005.safetensors", 4783909645},
           {"model.safetensors.index.json", 66741},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_26B_A4B_IT_qat_4bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-26B-A4B-it-qat-4bit", "gemma-4-26b-a4b-it-qat-4bit", "Gemma 4 26B-A4B", "约 14.57 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      32.0, 2600000000, 14336, 106.2, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00003.safetensors", 5202946192},
           {"model-00002-of-00003.safetensors", 5202946191},
           {"model-00003-of-00003.safetensors", 5202946191},
           {"model.safetensors.index.json", 202492},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_26B_A4B_IT_qat_8bit() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-26B-A4B-it-qat-8bit", "gemma-4-26b-a4b-it-qat-8bit", "Gemma 4 26B-A4B", "约 26.06 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      64.0, std::nullopt, 25600, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00006.safetensors", 4658940197},
           {"model-00002-of-00006.safetensors", 4658940197},
           {"model-00003-of-00006.safetensors", 4658940197},
           {"model-00004-of-00006.safetensors", 4658940197},
           {"model-00005-of-00006.safetensors", 4658940197},
           {"model-00006-of-00006.safetensors", 4658940196},
           {"model.safetensors.index.json", 202492},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelManifest& LocalMLXTextModelRegistry::gemma4_26B_A4B_IT_qat_bf16() {
  static const LocalMLXTextModelManifest m{
      "mlx-community/gemma-4-26B-A4B-it-qat-bf16", "gemma-4-26b-a4b-it-qat-bf16", "Gemma 4 26B-A4B", "约 48.10 GB", std::nullopt,
      LocalMLXTextModelModality::multimodal, false, false,
      96.0, std::nullopt, 47104, std::nullopt, std::nullopt,
      {{"chat_template.jinja", 18683},
           {"config.json", 5240},
           {"generation_config.json", 260},
           {"model-00001-of-00011.safetensors", 4692000999},
           {"model-00002-of-00011.safetensors", 4692000999},
           {"model-00003-of-00011.safetensors", 4692000999},
           {"model-00004-of-00011.safetensors", 4692000999},
           {"model-00005-of-00011.safetensors", 4692000999},
           {"model-00006-of-00011.safetensors", 4692000998},
           {"model-00007-of-00011.safetensors", 4692000998},
           {"model-00008-of-00011.safetensors", 4692000998},
           {"model-00009-of-00011.safetensors", 4692000998},
           {"model-00010-of-00011.safetensors", 4692000998},
           {"model-00011-of-00011.safetensors", 4692000998},
           {"model.safetensors.index.json", 106053},
           {"processor_config.json", 1640},
           {"tokenizer.json", 32169626},
           {"tokenizer_config.json", 2780}},
      false};
  return m;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::qwen35_2BSeries() {
  static const LocalMLXTextModelSeries s{
      "qwen3.5-2b", "Qwen3.5 2B", "bf16 为原版模型；8bit 能力约 97%、速度快 40%；4bit 能力约 99%、速度快 2 倍。默认 4bit。",
      {{"4bit", "4bit", "约 2 GB", qwen35_2B_OptiQ_4bit()},
          {"8bit", "8bit", "约 3 GB", qwen35_2B_8bit()},
          {"bf16", "bf16", "约 5 GB", qwen35_2B_bf16()}}};
  return s;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::qwen3_4BSeries() {
  static const LocalMLXTextModelSeries s{
      "qwen3-4b-instruct-2507", "Qwen3 4B", "bf16 为原版模型；8bit 能力约 97%、速度快 50%；4bit 能力约 99%、速度快 2.5 倍。默认 4bit。",
      {{"4bit", "4bit", "约 2 GB", qwen3_4B_instruct_2507_dwq2510()},
          {"8bit", "8bit", "约 5 GB", qwen3_4B_instruct_2507_8bit()},
          {"bf16", "bf16", "约 9 GB", qwen3_4B_instruct_2507_bf16()}}};
  return s;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::qwen38_27BSeries() {
  static const LocalMLXTextModelSeries s{
      "qwen3.8-27b", "Qwen3.8 27B", "bf16 为原版模型；8bit 能力约 97%、速度快 70%；4bit 能力约 99%、速度快 2 倍。默认 4bit。",
      {{"4bit", "4bit", "约 19 GB", qwen38_27B_OptiQ_4bit()},
          {"8bit", "8bit", "约 32 GB", qwen38_27B_8bit()},
          {"bf16", "bf16", "约 57 GB", qwen38_27B_bf16()}}};
  return s;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::gemma4_E2BSeries() {
  static const LocalMLXTextModelSeries s{
      "gemma-4-e2b-it", "Gemma 4 E2B", "bf16 为原版模型；8bit 能力约 99%、速度快 50%；4bit 能力约 97%、速度快 2 倍。默认 4bit。",
      {{"4bit", "4bit", "约 3 GB", gemma4_E2B_IT_4bit()},
          {"8bit", "8bit", "约 5 GB", gemma4_E2B_IT_8bit()},
          {"bf16", "bf16", "约 8 GB", gemma4_E2B_IT_bf16()}}};
  return s;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::gemma4_E4BSeries() {
  static const LocalMLXTextModelSeries s{
      "gemma-4-e4b-it-qat", "Gemma 4 E4B", "bf16 为原版模型；8bit 能力约 99%、速度快 50%；4bit 能力约 99%、速度快 2 倍。默认 4bit。",
      {{"4bit", "4bit", "约 6 GB", gemma4_E4B_IT_qat_4bit()},
          {"8bit", "8bit", "约 8 GB", gemma4_E4B_IT_qat_8bit()},
          {"bf16", "bf16", "约 14 GB", gemma4_E4B_IT_qat_bf16()}}};
  return s;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::gemma4_12BSeries() {
  static const LocalMLXTextModelSeries s{
      "gemma-4-12b-it-qat", "Gemma 4 12B", "bf16 为原版模型；8bit 能力约 99%、速度快 70%；4bit 能力约 99%、速度快 2.5 倍。默认 4bit。",
      {{"4bit", "4bit", "约 9 GB", gemma4_12B_IT_qat_OptiQ_4bit()},
          {"8bit", "8bit", "约 13 GB", gemma4_12B_IT_qat_8bit()},
          {"bf16", "bf16", "约 24 GB", gemma4_12B_IT_qat_bf16()}}};
  return s;
}

const LocalMLXTextModelSeries& LocalMLXTextModelRegistry::gemma4_26B_A4BSeries() {
  static const LocalMLXTextModelSeries s{
      "gemma-4-26b-a4b-it-qat", "Gemma 4 26B-A4B", "bf16 为原版模型；8bit 能力约 99%、速度快 70%；4bit 能力约 99%、速度快 2.5 倍。默认 4bit。",
      {{"4bit", "4bit", "约 14 GB", gemma4_26B_A4B_IT_qat_4bit()},
          {"8bit", "8bit", "约 25 GB", gemma4_26B_A4B_IT_qat_8bit()},
          {"bf16", "bf16", "约 46 GB", gemma4_26B_A4B_IT_qat_bf16()}}};
  return s;
}

const std::vector<LocalMLXTextModelManifest>& LocalMLXTextModelRegistry::supportedModels() {
  static const std::vector<LocalMLXTextModelManifest> models = {
      qwen3_0_6B_4bit(),
      qwen35_2B_OptiQ_4bit(),
      qwen35_2B_8bit(),
      qwen35_2B_bf16(),
      qwen3_4B_instruct_2507_dwq2510(),
      qwen3_4B_instruct_2507_8bit(),
      qwen3_4B_instruct_2507_bf16(),
      qwen38_27B_OptiQ_4bit(),
      qwen38_27B_8bit(),
      qwen38_27B_bf16(),
      gemma4_E2B_IT_4bit(),
      gemma4_E2B_IT_8bit(),
      gemma4_E2B_IT_bf16(),
      gemma4_E4B_IT_qat_4bit(),
      gemma4_E4B_IT_qat_8bit(),
      gemma4_E4B_IT_qat_bf16(),
      gemma4_12B_IT_qat_OptiQ_4bit(),
      gemma4_12B_IT_qat_8bit(),
      gemma4_12B_IT_qat_bf16(),
      gemma4_26B_A4B_IT_qat_4bit(),
      gemma4_26B_A4B_IT_qat_8bit(),
      gemma4_26B_A4B_IT_qat_bf16(),
  };
  return models;
}

const std::vector<std::string>& LocalMLXTextModelRegistry::supportedModelIDs() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& m : supportedModels()) out.push_back(m.modelID);
    return out;
  }();
  return ids;
}

const std::set<std::string>& LocalMLXTextModelRegistry::inputCompletionOnlyModelIDs() {
  static const std::set<std::string> ids = {qwen3_0_6B_4bit().modelID};
  return ids;
}

const std::vector<LocalMLXTextModelSeries>& LocalMLXTextModelRegistry::allSeries() {
  static const std::vector<LocalMLXTextModelSeries> series = {
      qwen35_2BSeries(),  qwen3_4BSeries(),   qwen38_27BSeries(),    gemma4_E2BSeries(),
      gemma4_E4BSeries(), gemma4_12BSeries(), gemma4_26B_A4BSeries(),
  };
  return series;
}

const LocalMLXTextModelCompanionManifest& LocalMLXTextModelRegistry::qwen38_27B_DFlashDrafter() {
  static const LocalMLXTextModelCompanionManifest drafter{"z-lab/Qwen3.8-27B-DFlash2",
                                                          "50307d4c4cde6860d4eee73e2547cd786fe8e8a4",
                                                          "qwen3.8-27b-dflash2-drafter",
                                                          {{"config.json", 1239}, {"model.safetensors", 3848817896}}};
  return drafter;
}

}  // namespace parlix
