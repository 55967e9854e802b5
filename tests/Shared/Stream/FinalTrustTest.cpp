// Trust decisions between the online text and the full pass, and pass-through updates.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Stream/PassThroughStreamingAssembler.h"
#include "Shared/Stream/StreamingFinalTrustResolver.h"

namespace parlix {
namespace {

using Decision = StreamingFinalTrustResolver::Decision;
using K = SessionFinalTrustKind;

std::string letters(std::size_t n) { return std::string(n, 'x'); }

Decision resolve(const std::string& online, const std::string& fullPass) {
  return StreamingFinalTrustResolver::resolveFullPassFinal(online, fullPass, "online_path", "online_src", "full_path",
                                                           "full_src");
}

TEST(StreamingFinalTrustResolverTest, FullPassMustReachNineTenthsOfTheOnlineCore) {
  const struct {
    const char* name;
    std::string online, fullPass;
    bool fullPassWins;
  } kCases[] = {
      {"20 vs 17", letters(20), letters(17), false},
      {"20 vs 18", letters(20), letters(18), true},
      {"16 vs 14", letters(16), letters(14), true},
      {"16 vs 13", letters(16), letters(13), false},
      {"punctuation and blanks do not count", "a, b. c! d? e", "a b c d e", true},
      {"symbols count", "$$$$$$$$$$", "$$$$$$$$$", true},
      {"han counts per scalar", "今天天气很好我们出去走走", "今天天气很好", false},
      {"online without core", " ,。! ", "anything", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto d = resolve(c.online, c.fullPass);
    if (c.fullPassWins) {
      EXPECT_EQ(d, (Decision{c.fullPass, K::fullpassAuthoritative, "fullpass_decode", "full_path", "full_src"}));
    } else {
      EXPECT_EQ(d, (Decision{c.online, K::bestEffort, "fullpass_shorter_than_online", "online_path", "online_src"}));
    }
  }
  EXPECT_EQ(StreamingFinalTrustResolver::coreLength("go."), StreamingFinalTrustResolver::coreLength("go"));
}

TEST(StreamingFinalTrustResolverTest, EmptyFullPassAndTimeOutKeepTheTrimmedOnlineText) {
  EXPECT_EQ(resolve("  hello \n", " \n "),
            (Decision{"hello", K::bestEffort, "fullpass_empty", "online_path", "online_src"}));
  EXPECT_EQ(resolve("", ""), (Decision{"", K::bestEffort, "fullpass_empty", "online_path", "online_src"}));
  EXPECT_EQ(StreamingFinalTrustResolver::resolveTimedOutFullPass(" hi ", "p", "s"),
            (Decision{"hi", K::bestEffort, "fullpass_timeout", "p", "s"}));
}

TEST(SessionFinalTrustKindTest, RawValuesAreExact) {
  EXPECT_EQ(SessionFinalTrustKinds::fromRawValue("best_effort"), K::bestEffort);
  EXPECT_EQ(SessionFinalTrustKinds::fromRawValue("bestEffort"), std::nullopt);
  for (K kind : SessionFinalTrustKinds::allCases()) {
    EXPECT_EQ(SessionFinalTrustKinds::fromRawValue(SessionFinalTrustKinds::rawValue(kind)), kind);
  }
  EXPECT_EQ(nlohmann::json(K::segmentedFullpassPartial), "segmented_fullpass_partial");
}

TEST(PassThroughStreamingAssemblerTest, NumbersOnlyChangedTexts) {
  using Update = SimulatedStreamingTextUpdate;
  PassThroughStreamingAssembler assembler;
  EXPECT_EQ(assembler.ingest("hello", false, false), (Update{"hello", false, false, 1}));
  EXPECT_EQ(assembler.ingest("hello ", true, true), std::nullopt);
  EXPECT_EQ(assembler.ingest("  ", true, true), std::nullopt);
  EXPECT_EQ(assembler.ingest("hello world", true, false), (Update{"hello world", false, true, 2}));
  EXPECT_EQ(assembler.finalize(), (Update{"hello world", true, true, 3}));
  EXPECT_EQ(assembler.finalize(), (Update{"hello world", true, true, 4}));
  assembler.reset();
  EXPECT_EQ(assembler.finalize(), std::nullopt);
  EXPECT_EQ(assembler.ingest("again", false, true), (Update{"again", true, false, 1}));
}

}  // namespace
}  // namespace parlix
