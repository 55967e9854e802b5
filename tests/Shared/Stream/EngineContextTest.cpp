// Engine contexts of the advanced configuration: folding, capping and reading back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/Foundation/CodableHelpers.h"

namespace parlix {
namespace {

using F = ASRContextFuel;
using K = ASRContextFuelKind;
using Src = ASRContextFuelSource;
using Surface = ASRContextSurface;
using Strings = std::vector<std::string>;

F term(std::string value, std::vector<Src> sources = {Src::memoryPack}, Surface surface = Surface::dictationRealtime,
       bool cloud = true) {
  return F{std::move(value), K::lexicalTerm, std::move(sources), surface, cloud};
}

Strings values(const ASREngineContextProjection& p) {
  Strings out;
  for (const auto& fuel : p.fuels) out.push_back(fuel.value);
  return out;
}

TEST(EngineContextTest, FoldsTermsThatDifferOnlyInLetterCaseOrSurface) {
  ASRAdvancedConfig config;
  config.mergeEngineContext(EngineType::soniox,
                            {term("Parlix", {Src::memoryPack}, Surface::dictationRealtime, false),
                             term("parlix", {Src::windowTitle}, Surface::dictationRealtime, true),
                             term("Nexilo", {Src::staticConfiguration}, Surface::dictationRealtime, false),
                             term("Nexilo", {Src::memoryPack}, Surface::meetingRealtime, false),
                             F{"parlix", K::project, {}, Surface::dictationRealtime, false}},
                            {}, {});
  const auto p = config.engineContext(EngineType::soniox);
  ASSERT_TRUE(p);
  EXPECT_EQ(values(*p), (Strings{"Parlix", "Nexilo", "parlix"}));
  EXPECT_EQ(p->fuels[0], (F{"Parlix", K::lexicalTerm, {Src::memoryPack, Src::windowTitle},
                            Surface::dictationRealtime, true}));
  EXPECT_EQ(p->fuels[1].sources, (std::vector<Src>{Src::staticConfiguration, Src::memoryPack}));
  EXPECT_EQ(p->fuels[1].surface, Surface::dictationRealtime);
  EXPECT_EQ(p->fuels[2].kind, K::project);
}

TEST(EngineContextTest, CapsLexicalTermsAndKeepsOnlyTrustedTermsThatSurvive) {
  std::vector<F> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(term("term" + std::to_string(i)));
  ten.push_back(F{"Notes", K::application, {}, Surface::dictationRealtime, true});
  ASRAdvancedConfig config;
  config.mergeEngineContext(EngineType::qwenASRSwiftStreaming, ten, {},
                            {"term8", "TERM2", "term2", " term3 ", "nothing", ""});
  const auto p = config.engineContext(EngineType::qwenASRSwiftStreaming);
  ASSERT_TRUE(p);
  EXPECT_EQ(values(*p), (Strings{"term1", "term2", "term3", "term4", "term5", "term6", "Notes"}));
  EXPECT_EQ(p->trustedLexicalTerms, (Strings{"TERM2", "term3"}));
}

TEST(EngineContextTest, EntryWithNothingLeftIsRemoved) {
  ASRAdvancedConfig config;
  config.mergeEngineContext(EngineType::nemotronASRSwiftStreaming, {term("a"), term("b")}, {}, {"a"});
  EXPECT_EQ(config.engineContexts, std::nullopt);
  EXPECT_EQ(config.engineContext(EngineType::nemotronASRSwiftStreaming), std::nullopt);

  const Uuid id = Uuid::random();
  config.mergeEngineContext(EngineType::nemotronASRSwiftStreaming, {term("a")}, {id}, {"a"});
  const auto kept = config.engineContext(EngineType::nemotronASRSwiftStreaming);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->fuels.empty());
  EXPECT_EQ(kept->attributionEntryIds, std::vector<Uuid>{id});
  EXPECT_EQ(kept->trustedLexicalTerms, std::nullopt);

  // Another engine's entry survives the removal of this one.
  ASRAdvancedConfig two;
  two.mergeEngineContext(EngineType::soniox, {term("x")}, {}, {});
  two.mergeEngineContext(EngineType::voxtralASRSwiftStreaming, {term("y")}, {}, {});
  ASSERT_TRUE(two.engineContexts);
  EXPECT_EQ(two.engineContexts->size(), 1u);
  EXPECT_EQ(two.engineContext(EngineType::deepgram), std::nullopt);
}

TEST(EngineContextTest, MergingTwiceEqualsMergingOnce) {
  const std::vector<F> fuels = {term(" Alpha "), term("alpha", {Src::focusedField}), term("Beta"),
                                F{"ctx", K::contextText, {Src::windowTitle}, Surface::dictationBatch, false}};
  const std::vector<Uuid> ids = {Uuid::random(), Uuid::random()};
  ASRAdvancedConfig once;
  once.mergeEngineContext(EngineType::deepgram, fuels, ids, {"beta"});
  ASRAdvancedConfig twice = once;
  twice.mergeEngineContext(EngineType::deepgram, fuels, ids, {"beta"});
  EXPECT_EQ(twice, once);
  EXPECT_EQ(CodableHelpers::encode(twice), CodableHelpers::encode(once));
}

TEST(EngineContextTest, DecodingRejectsCaseNamesForRawValues) {
  const char* fuel = R"({"value":"x","kind":"%s","sources":[],"surface":"dictation_realtime","cloud_eligible":true})";
  char good[256], bad[256];
  std::snprintf(good, sizeof good, fuel, "lexical_term");
  std::snprintf(bad, sizeof bad, fuel, "lexicalTerm");
  EXPECT_EQ(CodableHelpers::decode<F>(good).kind, K::lexicalTerm);
  EXPECT_ANY_THROW(CodableHelpers::decode<F>(bad));
  EXPECT_ANY_THROW(CodableHelpers::decode<ASREngineContextProjection>(R"({"fuels":[]})"));
}

}  // namespace
}  // namespace parlix
