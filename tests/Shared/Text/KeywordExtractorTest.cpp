#include "Shared/Text/KeywordExtractor.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "Shared/Text/LanguageDetector.h"
#include "Shared/Text/StopWords.h"
#include "Shared/Text/WordTagger.h"

namespace parlix {
namespace {

using KE = KeywordExtractor;

std::vector<std::vector<std::string>> segmentWords(std::string_view text, std::optional<std::string> language) {
  std::vector<std::vector<std::string>> out;
  for (const auto& segment : KE::segments(text, language, StopWords::forLanguage(language))) {
    out.emplace_back();
    for (const auto& token : segment) out.back().push_back(token.text);
  }
  return out;
}

std::vector<std::string> texts(const std::vector<HotWordItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.text());
  return out;
}

TEST(KeywordExtractorTest, EmptyTextLeavesTheExtractorAsItWas) {
  KE extractor;
  EXPECT_TRUE(extractor.extract("", "a.md").empty());
  EXPECT_EQ(extractor.language(), std::nullopt);
  EXPECT_EQ(extractor.channelLimit(), 50);
  EXPECT_TRUE(extractor.stopWords().empty());

  extractor.extract("The kernel scheduler schedules kernel threads.", "a.md");
  EXPECT_EQ(extractor.language(), "en");
  EXPECT_TRUE(extractor.extract("", "a.md").empty());
  EXPECT_EQ(extractor.language(), "en");
  EXPECT_EQ(extractor.stopWords().count("the"), 1u);
}

TEST(KeywordExtractorTest, LanguageIsFixedOrDetectedPerText) {
  for (const char* code : {"", "und"}) {
    KE extractor(code);
    EXPECT_EQ(extractor.explicitLanguage(), std::nullopt);
    extractor.extract("这是一个关于机器学习的文档，机器学习很重要。", "a.md");
    EXPECT_EQ(extractor.language(), "zh-Hans");
    EXPECT_EQ(extractor.stopWords().count("的"), 1u);
    EXPECT_EQ(extractor.stopWords().count("the"), 1u);
  }
  KE fixed("fr");
  fixed.extract("The kernel scheduler", "a.md");
  EXPECT_EQ(fixed.language(), "fr");
  EXPECT_EQ(fixed.stopWords().count("où"), 1u);

  // A language outside the nine lists uses English stop words; none uses none.
  EXPECT_EQ(StopWords::forLanguage("ru").count("the"), 1u);
  EXPECT_EQ(StopWords::forLanguage("zh").count("的"), 0u);  // only exact codes pick a list
  EXPECT_TRUE(StopWords::forLanguage(std::nullopt).empty());
}

TEST(KeywordExtractorTest, DetectsLanguagesAndFallsBackToScriptsForShortCjk) {
  const struct {
    const char* text;
    std::optional<std::string> language;
  } kCases[] = {
      {"hello world this is a test of the detector", "en"},
      {"Ceci est une phrase écrite en français pour le test.", "fr"},
      {"這個軟體很好用，我們每天都在使用它", "zh-Hant"},
      {"你好", "zh-Hans"},
      {"東京", "zh-Hant"},
      {"テスト", "ja"},
      {"한국", "ko"},
      {"ok", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LanguageDetector::dominantLanguage(c.text), c.language);
  }
}

TEST(KeywordExtractorTest, SegmentsAreContentWordsBetweenStopWordsAndPunctuation) {
  const struct {
    const char* name;
    const char* text;
    std::optional<std::string> language;
    std::vector<std::vector<std::string>> segments;
  } kCases[] = {
      {"stop word closes, white space does not", "the quick  brown\tfox", "en", {{"quick", "brown", "fox"}}},
      {"comma closes", "quick brown, lazy dog", "en", {{"quick", "brown"}, {"lazy", "dog"}}},
      {"digits close", "model 42 weights", "en", {{"model"}, {"weights"}}},
      {"no language: no stop words", "the quick fox", std::nullopt, {{"quick", "fox"}}},  // the tagger's determiner
      {"chinese words", "机器学习模型的训练数据", "zh-Hans", {{"机器", "学习", "模型"}, {"训练", "数据"}}},
      {"mixed scripts", "用Parlix写代码", "zh-Hans", {{"用", "Parlix", "写", "代码"}}},
      {"paragraph break closes", "deep learning\n\nneural nets", "en", {{"deep", "learning"}, {"neural", "nets"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segmentWords(c.text, c.language), c.segments);
  }
}

TEST(KeywordExtractorTest, ChannelLimitGrowsWithTheTokenCount) {
  const std::pair<std::size_t, int> kCases[] = {{0, 50}, {1249, 50}, {1250, 50}, {2500, 100}, {2600, 104}, {6000, 200}};
  for (const auto& [tokens, limit] : kCases) EXPECT_EQ(KE::channelLimitFor(tokens), limit) << tokens;
}

TEST(KeywordExtractorTest, TechnicalPriorities) {
  const struct {
    const char* token;
    std::optional<int> priority;
  } kCases[] = {
      {"user_id", 3}, {"README.md", 3}, {"a.b", 3},      {"iPhone", 3},      {"GPU", 2},
      {"H264", 2},    {"Parlix中文", 1}, {"hello", std::nullopt}, {"12.5", std::nullopt}, {"中文", std::nullopt},
      {"2FA", std::nullopt},  // starts with a digit: no letter first, all-upper needs letters only
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(KE::technicalPriority(c.token), c.priority);
  }
}

TEST(KeywordExtractorTest, TechnicalChannelOrdersCapsAndFilters) {
  const std::string text = "use .ab and user_id, then GPU; aaaaaaaaaaaaaaaaaa_b aaaaaaaaaaaaaaaaaaa_b the_x";
  const auto items = KE::technicalChannel(text, StopWords::forLanguage("en"), "f");
  // 20 characters considered, 21 skipped; longer first within a priority; .ab is cleaned
  // to ab and then has no priority.
  EXPECT_EQ(texts(items), (std::vector<std::string>{"aaaaaaaaaaaaaaaaaa_b", "user_id", "the_x", "GPU"}));
  EXPECT_EQ(items[0].score(), 0.5);

  std::string many;
  for (int i = 0; i < 70; ++i) many += "id_" + std::to_string(i) + " ";
  EXPECT_EQ(KE::technicalChannel(many, {}, "f").size(), 60u);
}

TEST(KeywordExtractorTest, NamesComeFirstAndMergeDropsCaseVariants) {
  const std::string text =
      "Alice Johnson met the team. Later Alice Johnson wrote the report. The report by Alice Johnson "
      "mentions alice johnson twice, alice johnson again. Kernel threads need kernel threads. "
      "See IMG_0042.jpg and config.yaml.";
  KE extractor("en");
  const auto items = extractor.extract(text, "notes.md");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].text(), "Alice Johnson");
  EXPECT_EQ(items[0].score(), 1.0);
  EXPECT_EQ(items[0].source(), HotWordSource::document("notes.md"));
  const auto all = texts(items);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& t) { return t == "alice johnson"; }), 0);
  EXPECT_NE(std::find(all.begin(), all.end(), "Kernel threads"), all.end());  // first spelling
  EXPECT_NE(std::find(all.begin(), all.end(), "config.yaml"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "IMG_0042.jpg"), all.end());  // the final filter
}

TEST(KeywordExtractorTest, ExtractsFromMixedChineseAndEnglishText) {
  const std::string text =
      "王小明老师在北京大学研究机器学习模型。机器学习模型需要大量数据，机器学习模型的训练用 GPU 完成。"
      "阿里巴巴集团也在训练机器学习模型，使用 PyTorch 和 CUDA。王小明老师说 PyTorch 很好用。";
  KE extractor;
  const auto all = texts(extractor.extract(text, "研究.docx"));
  EXPECT_EQ(extractor.language(), "zh-Hans");
  for (const char* expected : {"王小明", "北京大学", "阿里巴巴集团", "PyTorch", "CUDA", "GPU"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
  }
  const bool hasModelPhrase = std::any_of(all.begin(), all.end(), [](const auto& t) { return t.find("机器") == 0; });
  EXPECT_TRUE(hasModelPhrase);
  EXPECT_EQ(std::find(all.begin(), all.end(), "的"), all.end());
}

TEST(WordTaggerTest, FindsNamesByRules) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, WordTagger::NameType>> names;
  } kCases[] = {
      {"Yesterday Alice Johnson flew to New York with Dr. Brown from Acme Corp.",
       {{"Alice Johnson", WordTagger::NameType::personalName},
        {"New York", WordTagger::NameType::placeName},
        {"Brown", WordTagger::NameType::personalName},
        {"Acme Corp", WordTagger::NameType::organizationName}}},
      {"However, it works. It works.", {}},
      {"The University of Oxford's library", {{"University of Oxford", WordTagger::NameType::organizationName}}},
      {"README.md and iPhone", {}},
      {"王小明老师在北京大学工作，这家公司很好。",
       {{"王小明", WordTagger::NameType::personalName}, {"北京大学", WordTagger::NameType::organizationName}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, WordTagger::NameType>> found;
    const std::string_view text = c.text;
    for (const auto& name : WordTagger::names(text, std::nullopt)) {
      found.emplace_back(std::string(text.substr(name.begin, name.end - name.begin)), name.type);
    }
    EXPECT_EQ(found, c.names);
  }
}

}  // namespace
}  // namespace parlix
