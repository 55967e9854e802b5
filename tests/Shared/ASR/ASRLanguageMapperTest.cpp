// Language tags to the forms providers expect.
#include <gtest/gtest.h>

#include "Shared/ASR/ASRLanguageMapper.h"

namespace parlix {
namespace {

TEST(ASRLanguageMapperTest, ConvertsTagsPerFormat) {
  using L = LanguageCodeFormat;
  const struct {
    std::optional<std::string> tag;
    std::optional<std::string> iso1, iso3, bcp47;
  } kCases[] = {
      {"zh-HK", "zh", "yue", "zh-hk"},
      {"zh_hk", "zh", "yue", "zh-hk"},
      {"  zh-hk \n", "zh", "yue", "zh-hk"},
      {"zh-Hant-HK", "zh", "zho", "zh-hant-hk"},
      {"zh-TW", "zh", "zho", "zh-tw"},
      {"en-US", "en", "eng", "en-us"},
      {"en_US", "en", "eng", "en-us"},
      {"yue", std::nullopt, std::nullopt, "yue"},
      {"tl-PH", "tl", "fil", "tl-ph"},
      {"-fr", "fr", "fra", "-fr"},
      {"la", std::nullopt, std::nullopt, "la"},
      {" ", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag.value_or("(absent)"));
    EXPECT_EQ(ASRLanguageMapper::convert(c.tag, L::iso639_1), c.iso1);
    EXPECT_EQ(ASRLanguageMapper::convert(c.tag, L::iso639_3), c.iso3);
    EXPECT_EQ(ASRLanguageMapper::convert(c.tag, L::bcp47), c.bcp47);
  }
}

}  // namespace
}  // namespace parlix
