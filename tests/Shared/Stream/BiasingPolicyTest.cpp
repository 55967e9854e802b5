// Biasing budgets, token estimates, crops, source rules and the Soniox context object.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/Stream/SonioxContextPayload.h"

namespace parlix {
namespace {

using P = ASRBiasingPolicy;
using Strings = std::vector<std::string>;

// Distinct terms of three Latin letters: 0.9 estimated tokens, 1 rounded, 3 for Soniox.
Strings threeLetterTerms(int count) {
  Strings terms;
  for (int i = 0; i < count; ++i) {
    terms.push_back(std::string{static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                                static_cast<char>('a' + i % 26)});
  }
  return terms;
}

TEST(ASRBiasingPolicyTest, BudgetsPerEngine) {
  using U = P::TextBudgetUnit;
  const struct {
    EngineType engine;
    P::Budget budget;
    int lexiconCap;
  } kCases[] = {
      {EngineType::speechAnalyzer, {0, std::nullopt, U::none}, 0},
      {EngineType::appleSpeech, {100, std::nullopt, U::none}, 15},
      {EngineType::deepgram, {100, std::nullopt, U::none}, 15},
      {EngineType::soniox, {500, 7000, U::token}, 15},
      {EngineType::elevenLabs, {50, 49, U::character}, 15},
      {EngineType::qwenASRSwiftStreaming, {6, std::nullopt, U::none}, 6},
      {EngineType::nemotronASRSwiftStreaming, {0, std::nullopt, U::none}, 0},
      {EngineType::voxtralASRSwiftStreaming, {0, std::nullopt, U::none}, 0},
      {EngineType::groq, {50, 224, U::token}, 15},
      {EngineType::openRouter, {0, std::nullopt, U::none}, 0},
      {EngineType::parlixCloud, {500, 500, U::token}, 15},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(EngineTypes::rawValue(c.engine)));
    EXPECT_EQ(P::budget(c.engine), c.budget);
    EXPECT_EQ(EngineTypes::injectionCapability(c.engine).maxTerms, c.budget.maxTerms);
    EXPECT_EQ(P::lexiconCap(EngineTypes::injectionCapability(c.engine)), c.lexiconCap);
  }
  EXPECT_EQ(P::lexiconCap({-3, InjectionAPI::disabled}), 0);
}

TEST(ASRBiasingPolicyTest, TokenEstimatesCountScalars) {
  EXPECT_EQ(P::estimateTokens(""), 0);
  EXPECT_EQ(P::estimateTokens("abcde"), 2);
  EXPECT_EQ(P::estimateTokens("你好"), 4);
  EXPECT_EQ(P::estimateTokens("a你"), 3);
  EXPECT_EQ(P::estimateTokens("e\xCC\x81"), 1);  // two scalars, one character
  EXPECT_EQ(P::estimateSonioxTokens("abcde"), 5);
  EXPECT_EQ(P::estimateSonioxTokens("你好"), 4);
  for (char32_t c : {U'\u4E00', U'\u9FFF', U'\u3041', U'\uAC00', U'\uF900'}) EXPECT_TRUE(P::isCJKLike(c));
  for (char32_t c : {U'\u3000', U'\uFF0C', U'\uA000', U'\u1100'}) EXPECT_FALSE(P::isCJKLike(c));
}

TEST(ASRBiasingPolicyTest, TruncationAndGroqPromptFitTheBudget) {
  EXPECT_EQ(P::truncateToTokenBudget("一二三四", 5), "一二");
  EXPECT_EQ(P::truncateToTokenBudget("一二三四", 0), "");
  EXPECT_EQ(P::truncateToTokenBudget("一二三四", -1), "");
  EXPECT_EQ(P::truncateToTokenBudget("abcd", 1), "abc");
  EXPECT_EQ(P::cropGroqPrompt(std::nullopt), std::nullopt);
  EXPECT_EQ(P::cropGroqPrompt(""), std::nullopt);
  EXPECT_EQ(P::cropGroqPrompt(" \n "), std::nullopt);
  EXPECT_EQ(P::cropGroqPrompt(std::string(1000, 'x')), std::string(746, 'x'));
}

TEST(ASRBiasingPolicyTest, DeepgramTermsFitTheKeytermBudget) {
  EXPECT_EQ(P::cropDeepgramTerms({" word ", "word", "Word", ""}), (Strings{"word", "Word"}));
  const Strings many = threeLetterTerms(150);
  EXPECT_EQ(P::cropDeepgramTerms(many), Strings(many.begin(), many.begin() + 100));
  const std::string expensive(2000, 'x');  // 600 estimated tokens
  EXPECT_EQ(P::cropDeepgramTerms({expensive, "ab", "cd"}), (Strings{"ab", "cd"}));
  // A term that would overflow the total is skipped; a later, cheaper one still fits.
  const std::string large(1600, 'y');  // 480 tokens
  EXPECT_EQ(P::cropDeepgramTerms({large, std::string(100, 'z'), "ok"}), (Strings{large, "ok"}));
}

TEST(ASRBiasingPolicyTest, OnDeviceOnlySourcesStayOnTheMachine) {
  EXPECT_FALSE(P::canSendSourceText("clipboard", EngineType::soniox));
  EXPECT_FALSE(P::canSendSourceText("selected_text", EngineType::appleSpeech));
  EXPECT_TRUE(P::canSendSourceText("clipboard", EngineType::qwenASRSwiftStreaming));
  EXPECT_TRUE(P::canSendSourceText("window_body_text", EngineType::speechAnalyzer));
  EXPECT_TRUE(P::canSendSourceText("Clipboard", EngineType::soniox));
  for (EngineType engine : EngineTypes::allCases()) EXPECT_TRUE(P::canSendSourceText("focused_field", engine));
  EXPECT_EQ(P::trustedAutoSources(), (std::set<EntrySource>{EntrySource::manual, EntrySource::confirmedCorrection,
                                                            EntrySource::importedCSV, EntrySource::migratedHotword}));
}

TEST(ASRBiasingPolicyTest, ChannelRoutingIsOffOnlyForExactlyOff) {
  EXPECT_EQ(P::channelRoutingFor(nullptr), P::ChannelRouting::r1);
  for (const char* value : {"r1", "", "OFF", " off", "off "}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(P::channelRoutingFor(value), P::ChannelRouting::r1);
  }
  EXPECT_EQ(P::channelRoutingFor("off"), P::ChannelRouting::off);
  EXPECT_EQ(P::channelRoutingFromRawValue("r1"), P::ChannelRouting::r1);
  EXPECT_EQ(P::channelRoutingFromRawValue("R1"), std::nullopt);
}

TEST(ASRBiasingPolicyTest, ChannelRoutingIsReadOnceFromTheEnvironment) {
  ::setenv("PARLIX_ASR_CHANNEL_ROUTING", "off", 1);
  EXPECT_EQ(P::channelRouting(), P::ChannelRouting::off);
  ::setenv("PARLIX_ASR_CHANNEL_ROUTING", "r1", 1);
  EXPECT_EQ(P::channelRouting(), P::ChannelRouting::off);
}

TEST(SonioxContextPayloadTest, EngineWithoutTextBudgetDropsEverything) {
  const auto payload = SonioxContextPayloadBuilder::build({{"app", "Mail"}, {"project", "Parlix"}},
                                                          {"alpha", "beta", "gamma"}, EngineType::deepgram);
  EXPECT_TRUE(payload.isEmpty());
  EXPECT_EQ(payload.droppedGeneralCount, 2);
  EXPECT_EQ(payload.droppedTermsCount, 3);
  EXPECT_EQ(payload.dictionary(), nlohmann::json::object());
}

TEST(SonioxContextPayloadTest, TermsStopAtTheEngineTermLimit) {
  const auto payload = SonioxContextPayloadBuilder::build({}, threeLetterTerms(600), EngineType::soniox);
  EXPECT_EQ(payload.terms.size(), 500u);
  EXPECT_EQ(payload.termsTokens, 1500);
  EXPECT_EQ(payload.droppedTermsCount, 100);
  EXPECT_EQ(payload.totalTokens(), 1500);
  EXPECT_EQ(payload.dictionary().size(), 1u);
}

TEST(SonioxContextPayloadTest, GeneralItemsAreChargedBeforeTerms) {
  // 3 + 6997 = 7000: the whole budget.
  const auto full = SonioxContextPayloadBuilder::build({{"app", std::string(6997, 'v')}}, {"x"}, EngineType::soniox);
  EXPECT_EQ(full.generalTokens, 7000);
  EXPECT_TRUE(full.terms.empty());
  EXPECT_EQ(full.droppedTermsCount, 1);

  // An item that does not fit is skipped and the next one still may.
  const auto skipped = SonioxContextPayloadBuilder::build(
      {{"big", std::string(7000, 'v')}, {" task ", " 写代码 "}, {"TASK", "dup"}, {"", "x"}}, {"Parlix", "parlix"},
      EngineType::soniox);
  EXPECT_EQ(skipped.general, (std::vector<ASRContextGeneralItem>{{"task", "写代码"}}));
  EXPECT_EQ(skipped.droppedGeneralCount, 1);
  EXPECT_EQ(skipped.generalTokens, 4 + 6);
  EXPECT_EQ(skipped.terms, Strings{"Parlix"});
  EXPECT_EQ(skipped.dictionary(), nlohmann::json::parse(R"({"general":[{"key":"task","value":"写代码"}],
                                                             "terms":["Parlix"]})"));
}

TEST(SonioxContextPayloadTest, TermsAreComposedBeforeDeDuplication) {
  const auto payload = SonioxContextPayloadBuilder::build({}, {" Cafe\xCC\x81 ", "caf\xC3\xA9", "  "},
                                                          EngineType::soniox);
  EXPECT_EQ(payload.terms, Strings{"Caf\xC3\xA9"});
  EXPECT_EQ(payload.droppedTermsCount, 0);
  const auto onlyGeneral = SonioxContextPayloadBuilder::build({{"k", "v"}}, {}, EngineType::parlixCloud);
  EXPECT_EQ(onlyGeneral.dictionary(), nlohmann::json::parse(R"({"general":[{"key":"k","value":"v"}]})"));
}

}  // namespace
}  // namespace parlix
