// Locale identifiers, the model catalogue and PCM buffers.
#include "Platform/Speech/SpeechModelCatalog.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/SpeechLocale.h"

namespace parlix::platform {
namespace {

TEST(SpeechLocaleTest, ReadsTheUsualSpellingsOfALocale) {
  const struct {
    const char* identifier;
    std::optional<std::string> canonical;
  } kCases[] = {
      {"en-US", "en-US"},       {"en_US", "en-US"},  {"en_US.UTF-8", "en-US"}, {"EN-us", "en-US"},
      {"en-Latn-US", "en-US"},  {"de_DE@euro", "de-DE"}, {"en", "en"},     {"es-419", "es-419"},
      {"zh_Hant_TW", "zh-TW"},  {"", std::nullopt},  {"C", std::nullopt},    {"POSIX", std::nullopt},
      {"english", std::nullopt}, {"en-USA", std::nullopt}, {"en-US-x", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "identifier " << c.identifier);
    const auto locale = SpeechLocale::parse(c.identifier);
    ASSERT_EQ(locale.has_value(), c.canonical.has_value());
    if (locale) {
      EXPECT_EQ(locale->identifier(), *c.canonical);
    }
  }
}

TEST(SpeechLocaleTest, CurrentLocaleComesFromTheFirstSetVariable) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(SpeechLocale::currentIdentifier(), "de_DE");
  ::setenv("LC_ALL", "fr_CA", 1);
  EXPECT_EQ(SpeechLocale::currentIdentifier(), "fr_CA");
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(SpeechLocale::currentIdentifier(), "en_US");
}

TEST(SpeechModelCatalogTest, FindsTheEnglishModelForEnglishLocalesOnly) {
  for (const char* locale : {"en-US", "en_US.UTF-8", "en"}) {
    const auto model = SpeechModelCatalog::forLocale(locale);
    ASSERT_TRUE(model) << locale;
    EXPECT_EQ(model->localeIdentifier, "en-US");
    EXPECT_EQ(model->package, "pocketsphinx-en-us");
  }
  for (const char* locale : {"en-GB", "zh-CN", "yue", "nonsense"}) EXPECT_FALSE(SpeechModelCatalog::forLocale(locale));
  EXPECT_EQ(SpeechModelCatalog::installedLocales(), std::vector<std::string>{"en-US"});
}

TEST(PcmBufferTest, MixesChannelsDownToTheirMean) {
  const auto format = PcmFormat::make(16000, 2);
  ASSERT_TRUE(format);
  PcmBuffer buffer(*format, 4);
  const int16_t left[] = {100, -100, 32767, 7};
  const int16_t right[] = {300, -300, 32767, 8};
  std::copy(std::begin(left), std::end(left), buffer.int16ChannelData(0));
  std::copy(std::begin(right), std::end(right), buffer.int16ChannelData(1));
  buffer.setFrameLength(3);
  EXPECT_EQ(buffer.monoSamples(), (std::vector<int16_t>{200, -200, 32767}));

  EXPECT_FALSE(PcmFormat::make(0, 1));
  EXPECT_FALSE(PcmFormat::make(16000, 0));
  EXPECT_FALSE(PcmFormat::make(16000, PcmFormat::kMaxChannels + 1));
}

}  // namespace
}  // namespace parlix::platform
