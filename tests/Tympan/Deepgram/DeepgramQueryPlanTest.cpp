// The Deepgram query plan: model, transport, language refusal, Nova and Flux items,
// biasing terms and the voice-activity switch.
#include <cstdlib>

#include <gtest/gtest.h>

#include "Shared/Foundation/SharedError.h"
#include "Tympan/Deepgram/DeepgramQueryPlan.h"

namespace parlix {
namespace {

using Items = std::vector<DeepgramQueryPlan::QueryItem>;

GlobalASRConfig configFor(std::vector<std::string> languages, std::optional<DeepgramAdvancedOptions> options = {}) {
  GlobalASRConfig config;
  config.primaryLanguage = languages.empty() ? "" : languages.front();
  config.secondaryLanguages.assign(languages.begin() + (languages.empty() ? 0 : 1), languages.end());
  config.deepgramAdvanced = std::move(options);
  return config;
}

std::optional<std::string> item(const DeepgramQueryPlan& plan, const std::string& name) {
  for (const auto& [key, value] : plan.items) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> all(const DeepgramQueryPlan& plan, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [key, value] : plan.items) {
    if (key == name) out.push_back(value);
  }
  return out;
}

std::string refusal(const GlobalASRConfig& config) {
  try {
    DeepgramQueryPlanner::buildQueryPlan(config, 16000, 1);
  } catch (const SharedError& error) {
    EXPECT_EQ(error.errorCase(), SharedError::Case::asrEngineUnavailable);
    return error.message();
  }
  return "";
}

class DeepgramQueryPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("PARLIX_DEEPGRAM_VAD_EVENTS"); }
};

TEST_F(DeepgramQueryPlanTest, EnglishWithoutOptionsGoesToFluxWithAHintAndNoLanguage) {
  auto config = configFor({"en-US"});
  config.hotwords = {{"Parlix"}};
  const auto plan = DeepgramQueryPlanner::buildQueryPlan(config, 16000, 1);
  EXPECT_EQ(plan.transport, DeepgramTransport::flux);
  EXPECT_EQ(plan.model, "flux-general-multi");
  EXPECT_EQ(plan.endpointURLString, "wss://api.deepgram.com/v2/listen");
  EXPECT_EQ(plan.items, (Items{{"model", "flux-general-multi"},
                               {"encoding", "linear16"},
                               {"sample_rate", "16000"},
                               {"language_hint", "en"},
                               {"keyterm", "Parlix"}}));
  EXPECT_EQ(plan.biasingAttribution.paramName, "keyterm");
  EXPECT_FALSE(plan.diarizationEnabled);
  EXPECT_EQ(plan.url(),
            "wss://api.deepgram.com/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"
            "&language_hint=en&keyterm=Parlix");
}

TEST_F(DeepgramQueryPlanTest, ChineseWithoutOptionsGoesToNovaWithPunctuationAndNoSmartFormat) {
  const auto plan = DeepgramQueryPlanner::buildQueryPlan(configFor({"zh-CN"}), 16000, 1);
  EXPECT_EQ(plan.transport, DeepgramTransport::nova);
  EXPECT_EQ(plan.endpointURLString, "wss://api.deepgram.com/v1/listen");
  EXPECT_EQ(plan.items, (Items{{"model", "nova-3"},
                               {"encoding", "linear16"},
                               {"sample_rate", "16000"},
                               {"channels", "1"},
                               {"smart_format", "false"},
                               {"interim_results", "true"},
                               {"utterance_end_ms", "1200"},
                               {"vad_events", "false"},
                               {"punctuate", "true"},
                               {"endpointing", "1000"},
                               {"language", "zh-CN"}}));
  EXPECT_EQ(plan.language, "zh-CN");
  EXPECT_EQ(plan.biasingAttribution.paramName, "keyterm");
}

TEST_F(DeepgramQueryPlanTest, ForceMultiSendsTheMultiLanguageOnNova) {
  DeepgramAdvancedOptions options;
  options.languageMode = DeepgramLanguageMode::forceMulti;
  const auto plan = DeepgramQueryPlanner::buildQueryPlan(configFor({"en-US", "zh-CN"}, options), 16000, 1);
  EXPECT_EQ(plan.transport, DeepgramTransport::nova);
  EXPECT_EQ(item(plan, "language"), "multi");
}

TEST_F(DeepgramQueryPlanTest, RefusesLanguagesNoPathServesEvenForAFluxModel) {
  DeepgramAdvancedOptions flux;
  flux.modelId = "flux-general-multi";
  EXPECT_EQ(refusal(configFor({"xx-YY", "qq"}, flux)), "当前 Deepgram Nova 路径不支持语言: xx-YY, qq");
  // A language Flux lacks but Nova serves moves the session to Nova instead.
  const auto plan = DeepgramQueryPlanner::buildQueryPlan(configFor({"en-US", "zh-CN"}, flux), 16000, 1);
  EXPECT_EQ(plan.transport, DeepgramTransport::nova);
  EXPECT_EQ(plan.model, "nova-3");
}

TEST_F(DeepgramQueryPlanTest, ClampsFluxThresholdsAndTimeout) {
  const struct {
    const char* name;
    std::optional<double> eot;
    std::optional<double> eager;
    std::optional<int64_t> timeoutMs;
    Items expected;
  } kCases[] = {
      {"end of turn above the range", 0.95, {}, {}, {{"eot_threshold", "0.9"}}},
      {"low eager without end of turn", {}, 0.2, {}, {{"eager_eot_threshold", "0.3"}}},
      {"eager above end of turn", 0.6, 0.8, {}, {{"eot_threshold", "0.6"}, {"eager_eot_threshold", "0.6"}}},
      {"short time-out", {}, {}, 200, {{"eot_timeout_ms", "500"}}},
      {"long time-out", {}, {}, 20000, {{"eot_timeout_ms", "10000"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DeepgramAdvancedOptions options;
    options.modelId = "flux-general-multi";
    options.fluxEOTThreshold = c.eot;
    options.fluxEagerEOTThreshold = c.eager;
    options.fluxEOTTimeoutMs = c.timeoutMs;
    const auto plan = DeepgramQueryPlanner::buildQueryPlan(configFor({"en-US"}, options), 16000, 1);
    Items tail(plan.items.begin() + 4, plan.items.end());  // after model, encoding, rate, hint
    EXPECT_EQ(tail, c.expected);
  }
}

TEST_F(DeepgramQueryPlanTest, NovaOptionItems) {
  DeepgramAdvancedOptions options;
  options.modelId = "nova-2";
  options.utteranceEndMs = 300;
  options.diarizeModel = " Latest ";
  options.redact = std::vector<std::string>{"pci", " pci ", ""};
  options.dictation = true;
  const auto plan = DeepgramQueryPlanner::buildQueryPlan(configFor({"en-US"}, options), 16000, 1);
  EXPECT_EQ(plan.model, "nova-2");
  EXPECT_EQ(item(plan, "utterance_end_ms"), "1000");
  EXPECT_EQ(item(plan, "diarize_model"), "latest");
  EXPECT_TRUE(plan.diarizationEnabled);
  EXPECT_EQ(all(plan, "redact"), (std::vector<std::string>{"pci"}));
  EXPECT_EQ(item(plan, "punctuate"), "true");
  EXPECT_EQ(item(plan, "dictation"), "true");

  options.utteranceEndMs = 9000;
  options.diarizeModel = "nova";
  const auto other = DeepgramQueryPlanner::buildQueryPlan(configFor({"en-US"}, options), 16000, 1);
  EXPECT_EQ(item(other, "utterance_end_ms"), "5000");
  EXPECT_EQ(item(other, "diarize_model"), std::nullopt);
  EXPECT_FALSE(other.diarizationEnabled);
}

TEST_F(DeepgramQueryPlanTest, BiasTermsAreTrimmedDeduplicatedAndKeyedByModel) {
  for (const std::string model : {"nova-3", "nova-2"}) {
    SCOPED_TRACE(model);
    DeepgramAdvancedOptions options;
    options.modelId = model;
    options.keywords = "Foo,Bar,,Baz ";
    auto config = configFor({"en-US"}, options);
    config.hotwords = {{"Foo"}, {" Foo "}, {""}};
    const auto plan = DeepgramQueryPlanner::buildQueryPlan(config, 16000, 1);
    const std::string key = model == "nova-3" ? "keyterm" : "keywords";
    EXPECT_EQ(all(plan, key), (std::vector<std::string>{"Foo", "Bar", "Baz"}));
    EXPECT_EQ(plan.biasingAttribution.candidateTermCount, 3);
    EXPECT_EQ(plan.biasingAttribution.paramName, key);
  }
}

TEST_F(DeepgramQueryPlanTest, ManyHotwordsAreCappedAndReportedSo) {
  auto config = configFor({"zh-CN"});
  for (int i = 0; i < 150; ++i) config.hotwords.push_back({"t" + std::to_string(i)});
  const auto plan = DeepgramQueryPlanner::buildQueryPlan(config, 16000, 1);
  EXPECT_EQ(all(plan, "keyterm").size(), 100u);
  const auto metrics = DeepgramQueryPlanner::biasMetrics(plan.biasingAttribution);
  EXPECT_EQ(metrics.at("cloud_bias_terms_count"), "100");
  EXPECT_EQ(metrics.at("cloud_bias_candidate_terms_count"), "150");
  EXPECT_EQ(metrics.at("cloud_bias_terms_cap"), "100");
  EXPECT_EQ(metrics.at("cloud_bias_terms_capped"), "true");
  EXPECT_EQ(metrics.at("cloud_bias_param"), "keyterm");
}

TEST_F(DeepgramQueryPlanTest, VadEventsFollowTheEnvironmentSwitchBeforeTheOption) {
  DeepgramAdvancedOptions options;
  options.enableVadEvents = true;
  const struct {
    const char* value;
    bool expected;
  } kCases[] = {{" ON \n", true}, {"off", false}, {"0", false}, {"maybe", true}, {"", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    setenv("PARLIX_DEEPGRAM_VAD_EVENTS", c.value, 1);
    const auto plan = DeepgramQueryPlanner::buildQueryPlan(configFor({"zh-CN"}, options), 16000, 1);
    EXPECT_EQ(item(plan, "vad_events"), c.expected ? "true" : "false");
  }
  setenv("PARLIX_DEEPGRAM_VAD_EVENTS", "yes", 1);
  EXPECT_EQ(item(DeepgramQueryPlanner::buildQueryPlan(configFor({"zh-CN"}), 16000, 1), "vad_events"), "true");
}

}  // namespace
}  // namespace parlix
