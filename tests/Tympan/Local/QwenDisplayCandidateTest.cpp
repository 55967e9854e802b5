// The display candidate tests of the Qwen streaming session.
#include <gtest/gtest.h>

#include "Tympan/Local/QwenDisplayCandidateTests.h"

namespace parlix {
namespace {

using Tests = QwenDisplayCandidateTests;
using D = Tests::Diagnostics;

TEST(QwenDisplayCandidateTest, ComposesConfirmedAndProvisional) {
  EXPECT_EQ(Tests::composeDisplaySource("今天", "下午开会"), "今天下午开会");
  EXPECT_EQ(Tests::composeDisplaySource("hello", "world"), "hello world");
  EXPECT_EQ(Tests::composeDisplaySource("", "  下午 "), "下午");
  EXPECT_EQ(Tests::composeDisplaySource(" 今天 ", ""), "今天");
  EXPECT_EQ(Tests::composeDisplaySource("今天", "meeting"), "今天 meeting");
}

TEST(QwenDisplayCandidateTest, FirstDisplayGate) {
  const struct {
    const char* candidate;
    bool prior;
    bool passes;
  } kCases[] = {
      {"hello there", false, false},       {"hello there friend", false, true},
      {"abcdefghijklmno", false, true},    {"abcdefghijklmn", false, false},
      {"hi", true, true},                  {"嗯嗯", false, false},
      {"um", false, false},                {"你", false, true},
      {"哈哈哈哈哈哈哈哈哈哈哈哈", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(Tests::passesDisplayGate(c.candidate, c.prior), c.passes);
  }
}

TEST(QwenDisplayCandidateTest, StabilityHold) {
  const std::vector<std::string> hotwords = {"Cursor"};
  const D none;
  const D promoted = {{"swift_streaming_decode_promotion_count", "1"}};
  const D agreed = {{"swift_streaming_decode_agreement_ready_prefix_count", "2"}};
  const struct {
    const char* name;
    const char* candidate;
    std::vector<std::string> hotwords;
    bool prior;
    D diagnostics;
    bool hold;
  } kCases[] = {
      {"four ideographs unbacked", "开会了吗", hotwords, false, none, true},
      {"four ideographs promoted", "开会了吗", hotwords, false, promoted, false},
      {"two ideographs unbacked", "开会", hotwords, false, none, true},
      {"two ideographs promoted", "开会", hotwords, false, promoted, true},
      {"two ideographs agreed", "开会", hotwords, false, agreed, true},
      {"no hotwords", "开会", {}, false, none, false},
      {"blank hotwords only", "开会", {" "}, false, none, false},
      {"contains the hotword", "打开cursor", hotwords, false, none, false},
      {"app marker after a publish", "打开这个应用", hotwords, true, none, true},
      {"app marker promoted", "打开这个应用", hotwords, true, promoted, false},
      {"prior display", "开会", hotwords, true, none, false},
      {"short latin", "open the door", hotwords, false, none, true},
      {"longer latin", "please open the door", hotwords, false, none, false},
      {"long chinese", "我们今天下午三点开会", hotwords, false, none, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tests::shouldHoldForStability(c.candidate, c.hotwords, c.prior, c.diagnostics), c.hold);
  }
}

TEST(QwenDisplayCandidateTest, DecoderEvidence) {
  EXPECT_TRUE(Tests::isAgreementReady({{"swift_streaming_decode_agreement_ready_prefix_count", "2"}}));
  EXPECT_FALSE(Tests::isAgreementReady({{"swift_streaming_decode_agreement_ready_prefix_count", "2"},
                                        {"swift_streaming_decode_required_agreement_passes", "3"}}));
  EXPECT_TRUE(Tests::isAgreementReady({{"swift_streaming_decode_agreement_ready_prefix_count", "1"},
                                       {"swift_streaming_decode_required_agreement_passes", "1"}}));
  EXPECT_FALSE(Tests::isAgreementReady({{"swift_streaming_decode_agreement_ready_prefix_count", "0"},
                                        {"swift_streaming_decode_required_agreement_passes", "0"}}));
  EXPECT_TRUE(Tests::hasPromotionEvidence({{"swift_streaming_decode_confirmed_token_count", " +3 "}}));
  EXPECT_FALSE(Tests::hasPromotionEvidence({{"swift_streaming_decode_promotion_count", "0"},
                                            {"swift_streaming_decode_confirmed_token_count", "x"}}));
  EXPECT_FALSE(Tests::hasPromotionEvidence({}));
}

TEST(QwenDisplayCandidateTest, NormalizesDisplayPunctuation) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } kCases[] = {
      {"comma kept, final stop dropped", "一二三四五六七八,九十百千万亿.", "一二三四五六七八，九十百千万亿"},
      {"early comma dropped", "一二三,四五六七八九十百千", "一二三四五六七八九十百千"},
      {"decimal dot kept", "价格是3.5元今天下午开会讨论", "价格是3.5元今天下午开会讨论"},
      {"latin trailing comma", "hello world,", "hello world"},
      {"latin inner marks stay", "hello, world.", "hello, world"},
      {"sentence end needs long runs", "今天下午三点开会。明天上午十点再说", "今天下午三点开会明天上午十点再说"},
      {"sentence end survives", "今天下午三点我们开会。明天上午十点再说", "今天下午三点我们开会。明天上午十点再说"},
      {"full-width kept", "今天下午三点开会，明天上午十点", "今天下午三点开会，明天上午十点"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tests::normalizeDisplayPunctuation(c.text), c.expected);
  }
}

TEST(QwenDisplayCandidateTest, ShadowCorrection) {
  const std::vector<std::string> hotwords = {"Cursor"};
  EXPECT_EQ(Tests::evaluateShadowCorrection("打开 Curser 这个应用", std::string("打开 Cursor 这个应用"), hotwords),
            "打开 Cursor 这个应用");
  EXPECT_EQ(Tests::evaluateShadowCorrection("打开 Curser 这个应用", std::string("打开 Curser 这个应用"), hotwords),
            "打开 Cursor 这个应用");  // the shadow text is corrected first
  EXPECT_EQ(Tests::evaluateShadowCorrection("open Curser", std::string("open Cursor"), hotwords), std::nullopt);
  EXPECT_EQ(Tests::evaluateShadowCorrection("打开 Cursor 这个应用", std::string("打开 Cursor 这个应用"), hotwords),
            std::nullopt);
  EXPECT_EQ(Tests::evaluateShadowCorrection("打开 Cursor 应用", std::string("打开 Cursor 这个应用"), hotwords),
            std::nullopt);
  EXPECT_EQ(Tests::evaluateShadowCorrection("打开这个", std::nullopt, hotwords), std::nullopt);
  EXPECT_EQ(Tests::evaluateShadowCorrection("打开这个", std::string("打开这个"), hotwords), std::nullopt);
}

TEST(QwenDisplayCandidateTest, FillersAndWords) {
  EXPECT_TRUE(Tests::isFiller("嗯，嗯"));
  EXPECT_TRUE(Tests::isFiller("Hmm."));
  EXPECT_FALSE(Tests::isFiller("嗯好"));
  EXPECT_FALSE(Tests::isFiller("。"));
  EXPECT_EQ(Tests::alphanumericWordCount("hello , there 你好"), 3u);
  EXPECT_TRUE(Tests::containsAppMarker("打开这个App"));
  EXPECT_TRUE(Tests::containsHotword("open CURSOR now", {" cursor "}));
}

}  // namespace
}  // namespace parlix
