// The Refinex records as JSON: required keys, defaults, the settled reasoning effort,
// optionals left out, and what may not be written or read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/LocalMLX/LocalMLXCompletionRecords.h"
#include "Shared/LocalMLX/LocalMLXEnhancementRecords.h"
#include "Shared/LocalMLX/LocalMLXReasoningEffort.h"
#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"

namespace parlix {
namespace {

using json = nlohmann::json;
using R = LocalMLXTextModelRegistry;

template <class T>
T decode(const json& j) {
  return CodableHelpers::decode<T>(j.dump());
}
template <class T>
json encode(const T& value) {
  return json::parse(CodableHelpers::encode(value));
}
template <class T>
bool fails(const json& j) {
  try {
    decode<T>(j);
    return false;
  } catch (const SharedError& e) {
    return e.errorCase() == SharedError::Case::decodingFailed;
  }
}

json request(const std::string& model) {
  return {{"requestID", "r1"}, {"text", "t"}, {"model", model}, {"timeoutMs", 5000},
          {"systemPrompt", "s"}, {"userPrompt", "u"}, {"maxTokens", 64}};
}

TEST(RecordsTest, EnhancementRequestSettlesItsEffortForTheModel) {
  const std::string qwen38 = R::qwen38_27B_OptiQ_4bit().modelID;
  const std::string thinking = R::qwen3_0_6B_4bit().modelID;  // declares thinking
  const std::string plain = R::gemma4_E2B_IT_4bit().modelID;
  const struct {
    const char* name;
    std::string model;
    json extra;
    const char* effort;
    bool thinkingKey;
  } kCases[] = {
      {"nothing given", plain, json::object(), "none", false},
      {"thinking on, graded model", qwen38, {{"enableThinking", true}}, "xhigh", true},
      {"thinking on, switch model", thinking, {{"enableThinking", true}}, "think", true},
      {"thinking on, no thinking", plain, {{"enableThinking", true}}, "none", false},
      {"effort wins over the flag", qwen38, {{"reasoningEffort", "low"}, {"enableThinking", false}}, "low", true},
      {"null effort is absent", thinking, {{"reasoningEffort", nullptr}, {"enableThinking", true}}, "think", true},
      {"unknown model", "no/such", {{"reasoningEffort", "think"}}, "none", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json j = request(c.model);
    j.update(c.extra);
    const auto r = decode<LocalMLXEnhancementXPCRequest>(j);
    EXPECT_EQ(r.reasoningEffort, c.effort);
    const json written = encode(r);
    EXPECT_EQ(written["enableThinking"], c.thinkingKey);
    EXPECT_EQ(decode<LocalMLXEnhancementXPCRequest>(written), r);  // no drift across round trips
  }
}

TEST(RecordsTest, EnhancementRequestOptionalsAndBytes) {
  const auto r = decode<LocalMLXEnhancementXPCRequest>(request("m"));
  EXPECT_FALSE(r.hasMultimodalAttachments);
  const json written = encode(r);
  EXPECT_FALSE(written.contains("inputAudioWAV"));
  EXPECT_FALSE(written.contains("prefillSessionID"));

  LocalMLXEnhancementXPCRequest withAudio("r", "t", "m", 1, "s", "u", 2, true, std::nullopt, false,
                                          std::vector<uint8_t>{0, 255, 'R', 'I'}, "p");
  EXPECT_EQ(decode<LocalMLXEnhancementXPCRequest>(encode(withAudio)), withAudio);
  withAudio.inputAudioWAV = std::vector<uint8_t>{};
  const json empty = encode(withAudio);
  EXPECT_EQ(empty["inputAudioWAV"], "");
  EXPECT_EQ(decode<LocalMLXEnhancementXPCRequest>(empty).inputAudioWAV, std::vector<uint8_t>{});

  json bad = request("m");
  bad["inputAudioWAV"] = "not base64!";
  EXPECT_TRUE(fails<LocalMLXEnhancementXPCRequest>(bad));
  bad = request("m");
  bad["maxTokens"] = 1.5;
  EXPECT_TRUE(fails<LocalMLXEnhancementXPCRequest>(bad));
  bad = request("m");
  bad.erase("userPrompt");
  EXPECT_TRUE(fails<LocalMLXEnhancementXPCRequest>(bad));
  bad = request("m");
  bad["hasMultimodalAttachments"] = 1;
  EXPECT_TRUE(fails<LocalMLXEnhancementXPCRequest>(bad));
}

TEST(RecordsTest, MetricsNeedTheirRequiredKeysAndFiniteNumbers) {
  const json snapshot = {{"rssMB", 100}};
  json metrics = {{"model", "m"},  {"inputChars", 1},  {"systemPromptChars", 2}, {"userPromptChars", 3},
                  {"outputChars", 4}, {"maxTokens", 5}, {"loadMs", 6},           {"promptMs", 7},
                  {"prepareMs", 8}, {"generateMs", 9}, {"postProcessMs", 0},     {"totalMs", 10},
                  {"memoryBefore", snapshot}, {"memoryAfter", snapshot}};
  const json response = {{"requestID", "r"}, {"rawText", "x"}, {"metrics", metrics}};
  const auto decoded = decode<LocalMLXEnhancementXPCResponse>(response);
  EXPECT_EQ(decoded.metrics.firstTokenMs, std::nullopt);
  EXPECT_EQ(encode(decoded), response);  // exactly the required keys come back

  for (const char* key : {"memoryBefore", "memoryAfter", "totalMs"}) {
    json broken = response;
    broken["metrics"].erase(key);
    EXPECT_TRUE(fails<LocalMLXEnhancementXPCResponse>(broken)) << key;
  }
  auto infinite = decoded;
  infinite.metrics.decodeTokensPerSecond = std::numeric_limits<double>::infinity();
  try {
    CodableHelpers::encode(infinite);
    ADD_FAILURE() << "encoded an infinite rate";
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorCase(), SharedError::Case::encodingFailed);
  }
}

TEST(RecordsTest, PrefillPrewarmAndHaltDefaults) {
  EXPECT_EQ(decode<LocalMLXPrefillXPCResponse>(json::object()), LocalMLXPrefillXPCResponse{});
  EXPECT_EQ(encode(LocalMLXPrefillXPCResponse{}),
            (json{{"prefixTokens", 0}, {"prefillMs", 0}, {"accepted", false}}));
  EXPECT_FALSE(decode<LocalMLXEnhancementPrewarmXPCRequest>(json{{"model", "m"}, {"reason", "r"}}).preferMultimodalBackend);

  const auto prefill = decode<LocalMLXPrefillXPCRequest>(
      json{{"sessionID", "carry-1"}, {"model", R::qwen38_27B_8bit().modelID}, {"systemPrompt", "s"},
           {"userPrefix", "u"}, {"enableThinking", true}});
  EXPECT_EQ(prefill.reasoningEffort, "xhigh");
  EXPECT_EQ(encode(prefill)["enableThinking"], true);

  const json halt = {{"pid", 42}, {"hadActiveWork", true}, {"drained", false}, {"haltConfirmedMs", 3}};
  const auto evidence = decode<LocalMLXHaltEvidenceXPC>(halt);
  EXPECT_EQ(evidence.synchronizeMs, std::nullopt);
  EXPECT_FALSE(encode(evidence).contains("synchronizeMs"));
  json bigPid = halt;
  bigPid["pid"] = 2147483648LL;
  EXPECT_TRUE(fails<LocalMLXHaltEvidenceXPC>(bigPid));
}

TEST(RecordsTest, LifecycleEventsLogAndTravelExactly) {
  using P = LocalMLXRequestLifecycleEvent::Phase;
  LocalMLXRequestLifecycleEvent event("abc", P::producerCompletedAfterSync);
  EXPECT_GT(event.uptimeNanoseconds, 0u);
  event.uptimeNanoseconds = (1ull << 53) + 1;
  EXPECT_EQ(event.logLine(), "[AI-ENH] local_lifecycle requestID=abc phase=producer_completed_after_sync uptimeNs=" +
                                 std::to_string((1ull << 53) + 1) + " producerDrained=confirmed_after_sync");
  EXPECT_EQ(decode<LocalMLXRequestLifecycleEvent>(encode(event)), event);
  event.phase = P::cancelAcknowledged;
  EXPECT_EQ(encode(event)["phase"], "cancel_ack");
  EXPECT_TRUE(event.logLine().ends_with(" producerDrained=unknown"));
  EXPECT_ANY_THROW(decode<LocalMLXRequestLifecycleEvent>(json{{"requestID", "a"}, {"phase", "cancelAcknowledged"},
                                                              {"uptimeNanoseconds", 1}}));
  EXPECT_TRUE(fails<LocalMLXRequestLifecycleEvent>(json{{"requestID", "a"}, {"phase", "cancel_ack"},
                                                        {"uptimeNanoseconds", -1}}));
}

TEST(RecordsTest, CompletionRecordsDefaultsAndKeys) {
  const json minimal = {{"requestID", "r"}, {"prompt", "p"}, {"model", "m"}, {"timeoutMs", 200}, {"maxTokens", 8}};
  const auto r = decode<LocalMLXCompletionXPCRequest>(minimal);
  EXPECT_EQ(r.temperature, 0.0f);
  EXPECT_EQ(r.repetitionPenalty, 1.08f);
  EXPECT_TRUE(r.usesInputCompletionLimits);
  EXPECT_FALSE(r.isBackground || r.loadsOnDemand || r.hasMultimodalAttachments || r.chatSystemPrompt);
  EXPECT_EQ(r.serviceTimeLimitMs(), 1300);
  const json written = encode(r);
  EXPECT_NE(written.dump().find("\"repetitionPenalty\":1.08,"), std::string::npos) << written.dump();
  EXPECT_FALSE(written.contains("chatSystemPrompt"));
  auto withSystem = r;
  withSystem.chatSystemPrompt = "";
  EXPECT_EQ(encode(withSystem)["chatSystemPrompt"], "");
  withSystem.timeoutMs = 5000;
  EXPECT_EQ(withSystem.serviceTimeLimitMs(), 5300);

  const json metrics = {{"model", "m"},  {"promptChars", 1}, {"outputChars", 2}, {"maxTokens", 3},
                        {"loadMs", 4}, {"prepareMs", 5},   {"generateMs", 6},  {"totalMs", 7}};
  const auto m = decode<LocalMLXCompletionXPCMetrics>(metrics);
  EXPECT_EQ(m.rawOutputChars, 2);
  EXPECT_EQ(encode(m).size(), 9u);
  json noPrompt = metrics;
  noPrompt.erase("promptChars");
  EXPECT_TRUE(fails<LocalMLXCompletionXPCMetrics>(noPrompt));

  EXPECT_TRUE(LocalMLXCompletionXPCResponse::isIncompleteStopReason("  LENGTH \n"));
  EXPECT_TRUE(LocalMLXCompletionXPCResponse::isIncompleteStopReason("cancelled"));
  EXPECT_FALSE(LocalMLXCompletionXPCResponse::isIncompleteStopReason("stop"));
  EXPECT_FALSE(LocalMLXCompletionXPCResponse::isIncompleteStopReason("output_char_limit"));
}

TEST(RecordsTest, ReasoningTiersPerModel) {
  const std::string qwen38 = R::qwen38_27B_8bit().modelID;
  const std::string thinking = R::qwen3_0_6B_4bit().modelID;
  const std::string plain = R::gemma4_E4B_IT_qat_4bit().modelID;
  using E = LocalMLXReasoningEffort;
  const struct {
    std::string model;
    std::optional<std::string> effort;
    const char* normalized;
    std::optional<std::string> templateValue;
    std::optional<int> cap;
  } kCases[] = {
      {qwen38, std::nullopt, "none", std::nullopt, std::nullopt},
      {qwen38, "think", "xhigh", "xhigh", 240},
      {qwen38, "medium", "medium", "medium", 160},
      {qwen38, "low", "low", "low", 96},
      {qwen38, "high", "none", std::nullopt, std::nullopt},
      {qwen38, "LOW", "none", std::nullopt, std::nullopt},
      {thinking, "think", "think", std::nullopt, std::nullopt},
      {thinking, "low", "none", std::nullopt, std::nullopt},
      {plain, "think", "none", std::nullopt, std::nullopt},
      {"no/such", "think", "none", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model + " " + c.effort.value_or("-"));
    EXPECT_EQ(E::normalized(c.effort, c.model), c.normalized);
    EXPECT_EQ(E::normalized(E::normalized(c.effort, c.model), c.model), c.normalized);
    EXPECT_EQ(E::enablesThinking(c.effort, c.model), std::string(c.normalized) != "none");
    EXPECT_EQ(E::templateValue(c.effort, c.model), c.templateValue);
    EXPECT_EQ(E::tierCap(c.effort, c.model), c.cap);
  }
  EXPECT_EQ(E::qwen38Options(), (std::vector<std::string>{"none", "low", "medium", "xhigh"}));
}

}  // namespace
}  // namespace parlix
