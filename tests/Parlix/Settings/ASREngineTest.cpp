// The engine list: raw values, offered engines and the status line of each engine.
#include "Parlix/Settings/ASREngine.h"

#include <gtest/gtest.h>

#include "Parlix/Settings/InterfaceLanguage.h"
#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Shared/System/SystemCapabilities.h"

namespace parlix {
namespace {

using Severity = ASREngineHealthDisplay::Severity;

TEST(ASREngineTest, RawValuesMatchExactly) {
  EXPECT_EQ(ASREngines::fromRawValue("qwenASRSwiftSimulated"), std::nullopt);
  EXPECT_EQ(ASREngines::fromRawValue("openRouter"), ASREngine::openRouter);
  EXPECT_EQ(ASREngines::engineType(ASREngine::elevenLabs), EngineType::elevenLabs);
  EXPECT_EQ(ASREngines::displayName(ASREngine::groq), "Groq（云端）");
}

TEST(ASREngineTest, OffersThePlatformRecogniserOnlyWithItsModelAndTheCloudOnlyWhenOpen) {
  SystemCapabilities::setRecognizerProbe([] { return false; });
  ParlixCloudAccountState::setDistributionChannel(std::nullopt);
  auto engines = ASREngines::availableEngines();
  EXPECT_EQ(std::count(engines.begin(), engines.end(), ASREngine::appleSpeech), 0);
  EXPECT_EQ(std::count(engines.begin(), engines.end(), ASREngine::parlixCloud), 0);
  EXPECT_EQ(std::count(engines.begin(), engines.end(), ASREngine::speechAnalyzer), 0);
  EXPECT_EQ(ASREngines::defaultForSystem(), ASREngine::appleSpeech);

  SystemCapabilities::setRecognizerProbe([] { return true; });
  engines = ASREngines::availableEngines();
  ASSERT_FALSE(engines.empty());
  EXPECT_EQ(engines.front(), ASREngine::appleSpeech);
  EXPECT_TRUE(ASREngines::isRunnableOnCurrentSystem(ASREngine::appleSpeech));
  EXPECT_FALSE(ASREngines::isRunnableOnCurrentSystem(ASREngine::qwenASRSwiftStreaming));  // no model installed
}

TEST(ASREngineTest, HealthDisplayCoversEveryBranch) {
  const VerificationStatus nearlyExhausted{false, std::nullopt, "额度几乎用尽", VerificationFailureCode::quotaExceeded};
  const VerificationStatus verifiedRecent{true, std::nullopt, " 最近识别成功\n", std::nullopt};
  const VerificationStatus failedWithText{false, std::nullopt, " 服务器错误 ", std::nullopt};
  const struct {
    const char* name;
    ASREngine engine;
    bool selected, supported, runnable, key;
    std::optional<VerificationStatus> status;
    bool requiresVerification;
    ASREngineHealthDisplay expected;
  } kCases[] = {
      {"unsupported", ASREngine::parlixCloud, false, false, false, false, {}, false,
       {AppDisplayText::localized("当前系统不可用"), Severity::unavailable, std::nullopt, false}},
      {"local ready", ASREngine::qwenASRSwiftStreaming, true, true, true, false, {}, false,
       {AppDisplayText::localized("已启用"), Severity::ready, std::nullopt, true}},
      {"local not installed, selected", ASREngine::nemotronASRSwiftStreaming, true, true, false, false, {}, false,
       {AppDisplayText::localized("需安装"), Severity::warning, std::nullopt, false}},
      {"local not installed", ASREngine::voxtralASRSwiftStreaming, false, true, false, false, {}, false,
       {AppDisplayText::localized("需安装"), Severity::notConfigured, std::nullopt, false}},
      {"platform recogniser down", ASREngine::appleSpeech, false, true, false, false, {}, false,
       {AppDisplayText::localized("暂时不可用"), Severity::unavailable, std::nullopt, false}},
      {"cloud off", ASREngine::parlixCloud, true, true, false, false, {}, false,
       {AppDisplayText::localized("未启用"), Severity::warning, std::nullopt, false}},
      {"no key, selected", ASREngine::deepgram, true, true, true, false, {}, false,
       {AppDisplayText::localized("缺少 API Key"), Severity::warning, std::string(ASREngineHealthDisplay::kWarningSymbol), false}},
      {"no key", ASREngine::deepgram, false, true, true, false, {}, false,
       {AppDisplayText::localized("缺少 API Key"), Severity::notConfigured, std::nullopt, false}},
      {"key, must verify", ASREngine::soniox, false, true, true, true, {}, true,
       {AppDisplayText::localized("需验证"), Severity::warning, std::nullopt, false}},
      {"key, no check needed", ASREngine::soniox, false, true, true, true, {}, false,
       {AppDisplayText::localized("就绪"), Severity::ready, std::nullopt, true}},
      {"recent success", ASREngine::groq, true, true, true, true, verifiedRecent, false,
       {AppDisplayText::localized("最近识别成功"), Severity::ready, std::nullopt, true}},
      {"quota nearly gone", ASREngine::elevenLabs, true, true, true, true, nearlyExhausted, false,
       {AppDisplayText::localized("额度几乎用尽"), Severity::warning, std::string(ASREngineHealthDisplay::kWarningSymbol), false}},
      {"failed, message verbatim", ASREngine::elevenLabs, true, true, true, true, failedWithText, false,
       {AppDisplayText::verbatim("服务器错误"), Severity::warning, std::string(ASREngineHealthDisplay::kWarningSymbol), false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ASREngineHealthDisplay::forEngine(c.engine, c.selected, c.supported, c.runnable, c.key, c.status,
                                                c.requiresVerification),
              c.expected);
  }
}

TEST(InterfaceLanguageTest, ResolvesThePreferredLanguageList) {
  using L = InterfaceLanguage;
  const struct {
    std::vector<std::string> list;
    L expected;
  } kCases[] = {
      {{}, L::english},
      {{"nl-NL"}, L::english},
      {{"nl-NL", "zh-Hans-CN"}, L::simplifiedChinese},
      {{"", "-", "ja-JP"}, L::japanese},
      {{"de-CH", "fr-FR"}, L::german},
      {{"zh_TW"}, L::traditionalChinese},
      {{"zh-Hans-HK"}, L::traditionalChinese},
      {{"ZH-hant-CN"}, L::traditionalChinese},
      {{"zh-MO"}, L::traditionalChinese},
      {{"zh-SG"}, L::simplifiedChinese},
      {{"pt-PT"}, L::portugueseBrazil},
      {{"EN-us"}, L::english},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    EXPECT_EQ(InterfaceLanguages::resolve(c.list), c.expected);
  }
  EXPECT_EQ(InterfaceLanguages::fromRawValue("zh-hans"), std::nullopt);
  EXPECT_EQ(InterfaceLanguages::supportedLanguages().size(), 11u);
}

TEST(InterfaceLanguageTest, SystemResolvesFromTheLocaleEnvironment) {
  ::setenv("LANGUAGE", "", 1);
  ::setenv("LC_ALL", "zh_TW.UTF-8", 1);
  EXPECT_EQ(InterfaceLanguages::resolvedLanguage(InterfaceLanguage::system), InterfaceLanguage::traditionalChinese);
  ::setenv("LANGUAGE", "C:ko_KR", 1);
  EXPECT_EQ(InterfaceLanguages::localeIdentifier(InterfaceLanguage::system), "ko");
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LANG");
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(InterfaceLanguages::resolvedLanguage(InterfaceLanguage::system), InterfaceLanguage::english);
}

}  // namespace
}  // namespace parlix
