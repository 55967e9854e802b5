// The choice of a Qwen3-ASR stream's online final text.
#include <gtest/gtest.h>

#include "Tympan/Local/QwenFinalCandidateDecision.h"

namespace parlix {
namespace {

std::string repeated(const std::string& piece, int times, const std::string& separator = "") {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? separator : "") + piece;
  return out;
}

TEST(QwenFinalCandidateTest, DecisionTable) {
  const std::string haha = repeated("哈", 20);
  const struct {
    const char* name;
    std::optional<std::string> ended;
    std::string confirmed, published;
    bool energy;
    FinalCandidateDecision expected;
  } kCases[] = {
      {"no energy", "你好世界", "你好", "你好", false,
       {"", "hallucination_suppressed", "no_audio_energy_evidence", "silence_drop"}},
      {"no ended, confirmed", std::nullopt, "今天开会", "今天", true,
       {"今天开会", "precommit_trusted", "upstream_ended_empty_fallback_to_confirmed", "confirmed"}},
      {"no ended, nothing else", std::nullopt, "", "", true,
       {"", "best_effort", "upstream_ended_empty_fallback_to_published", "published"}},
      {"ended empty, published", "", "", "下午开会", true,
       {"下午开会", "best_effort", "upstream_ended_empty_fallback_to_published", "published"}},
      {"pathological confirmed falls back to published", std::nullopt, haha, "下午开会", true,
       {"下午开会", "best_effort", "pathological_cjk_repetition_fallback_to_published", "published"}},
      {"pathological published, nothing else", std::nullopt, "", haha, true,
       {"", "hallucination_suppressed", "pathological_cjk_repetition", "silence_drop"}},
      {"short ended alone", "好的", "", "", true,
       {"", "hallucination_suppressed", "upstream_ended_short_no_confirm_no_publish", "silence_drop"}},
      {"short ended with publish", "好的", "", "好的", true,
       {"好的", "covered", "upstream_ended_received", "ended"}},
      {"contentless ended", "。", "", "下午三点开会", true,
       {"下午三点开会", "best_effort", "upstream_ended_contentless_vs_published", "published"}},
      {"contentless ended, confirmed", "。", "下午三点", "", true,
       {"下午三点", "best_effort", "upstream_ended_contentless_vs_confirmed", "confirmed"}},
      {"contentless ended, pathological context", "。", haha, "", true,
       {"", "hallucination_suppressed", "pathological_cjk_repetition", "silence_drop"}},
      {"contentless everywhere", "。", "", "，", true,
       {"", "hallucination_suppressed", "upstream_ended_contentless_no_semantic_context", "silence_drop"}},
      {"truncated ended", "今天开会", "", "今天下午三点开会了", true,
       {"今天下午三点开会了", "best_effort", "upstream_ended_truncated_vs_published", "published"}},
      {"exactly twice keeps ended", "今天开会", "", "今天下午三点开会", true,
       {"今天开会", "covered", "upstream_ended_received", "ended"}},
      {"pathological ended, clean confirmed", haha, "今天开会", "", true,
       {"今天开会", "best_effort", "pathological_cjk_repetition_fallback_to_confirmed", "confirmed"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QwenFinalCandidates::decideFinalCandidate(c.ended, c.confirmed, c.published, c.energy), c.expected);
  }
}

TEST(QwenFinalCandidateTest, PathologicalRepetition) {
  EXPECT_TRUE(QwenFinalCandidates::isPathologicalCJKRepetition(repeated("哈", 20)));
  EXPECT_TRUE(QwenFinalCandidates::isPathologicalCJKRepetition(repeated("哈", 20, "，")));
  EXPECT_TRUE(QwenFinalCandidates::isPathologicalCJKRepetition(repeated("哈", 20, " ok ")));
  EXPECT_FALSE(QwenFinalCandidates::isPathologicalCJKRepetition(repeated("哈", 11)));
  EXPECT_TRUE(QwenFinalCandidates::isPathologicalCJKRepetition(repeated("我们", 6)));
  EXPECT_TRUE(QwenFinalCandidates::isPathologicalCJKRepetition(repeated("开会了", 4)));
  EXPECT_FALSE(QwenFinalCandidates::isPathologicalCJKRepetition("今天下午三点我们在会议室开会讨论新版本"));
  EXPECT_TRUE(QwenFinalCandidates::hasSemanticContent("a"));
  EXPECT_TRUE(QwenFinalCandidates::hasSemanticContent("３"));
  EXPECT_FALSE(QwenFinalCandidates::hasSemanticContent("。，!"));
}

}  // namespace
}  // namespace parlix
