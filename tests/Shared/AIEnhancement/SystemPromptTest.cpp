// The salted system prompt under both contracts, its hints, nonces and preparations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"

namespace parlix {
namespace {

using B = AIEnhancementPromptBuilder;

class ContractSwitch {
 public:
  explicit ContractSwitch(const char* value) {
    if (value) {
      ::setenv("PARLIX_AIE_LEGACY_SYSTEM_CONTRACT", value, 1);
    } else {
      ::unsetenv("PARLIX_AIE_LEGACY_SYSTEM_CONTRACT");
    }
  }
  ~ContractSwitch() { ::unsetenv("PARLIX_AIE_LEGACY_SYSTEM_CONTRACT"); }
};

std::string prompt(bool all) { return B::saltedSystemPrompt("IN", "TASK", all, all, all, all, all, all); }

TEST(SystemPromptTest, OnlyTheValueOneSwitchesToTheLegacyContract) {
  const struct {
    const char* value;
    bool legacy;
  } kCases[] = {{"1", true}, {"true", false}, {"01", false}, {nullptr, false}, {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    ContractSwitch s(c.value);
    EXPECT_EQ(B::legacySystemContractEnabled(), c.legacy);
    const std::string text = prompt(false);
    EXPECT_EQ(text.starts_with("You are a transcription post-processing executor.\n\nThe user message"), c.legacy);
    EXPECT_EQ(text.find("Apply only text transformations from <TASK> to <IN>. Focus on semantic") != std::string::npos,
              c.legacy);
    EXPECT_EQ(text.starts_with("You are a post-processor for speech-to-text transcriptions. Process only what was said "
                               "this time in <IN>, follow the user task in <TASK>, and output the final text"),
              !c.legacy);
  }
}

TEST(SystemPromptTest, HintsFollowTheirFlagsAndTheContract) {
  ContractSwitch current(nullptr);
  const std::string none = prompt(false);
  EXPECT_TRUE(none.ends_with("Do not replace an explicit current fact with an older contextual fact."));
  EXPECT_NE(none.find("<parlix_format_*> / <parlix_insert_*> blocks right before it"), std::string::npos);
  EXPECT_NE(none.find("Text-only boundary (always overrides <TASK> and all context):"), std::string::npos);
  const std::string all = prompt(true);
  EXPECT_TRUE(all.ends_with("for how to write the result, <TASK> still governs."));
  // The current contract never adds the memory and subject-history hints.
  EXPECT_EQ(B::saltedSystemPrompt("IN", "TASK", true, false, false, false, true, false), none);
  for (const char* hint : {"Personal preferences (when <style_directives>", "Environment context (when present as",
                           "Coding Session evidence", "Audio second pass"}) {
    EXPECT_NE(all.find(hint), std::string::npos) << hint;
  }
  // The caret marker is named in the insertion contract.
  EXPECT_NE(all.find("Insertion contract (when focused_field_text contains the marker \u27E8caret\u27E9; applies "
                     "regardless of <TASK>): \u27E8caret\u27E9 is the exact insertion point."),
            std::string::npos);

  ContractSwitch legacy("1");
  const std::string legacyNone = prompt(false);
  const std::string memory = B::saltedSystemPrompt("IN", "TASK", true, false, false, false, false, false);
  EXPECT_EQ(memory.substr(0, legacyNone.size()), legacyNone);
  EXPECT_TRUE(memory.substr(legacyNone.size()).starts_with("\n\nMemory context (when present as <parlix_context_*>)"));
  const std::string subject = B::saltedSystemPrompt("IN", "TASK", false, false, false, false, true, false);
  EXPECT_TRUE(subject.substr(legacyNone.size()).starts_with("\n\nSubject history contains earlier records"));
}

TEST(SystemPromptTest, NoncesAndPreparations) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string nonce = B::newNonce();
    ASSERT_EQ(nonce.size(), 8u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    seen.insert(nonce);
  }
  EXPECT_GT(seen.size(), 45u);
  const auto a = B::makePreparation(true, false);
  const auto b = B::makePreparation(true, false);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_TRUE(a.includesCodingHistoryHint);
  EXPECT_EQ(a.developerInstructions,
            B::saltedSystemPrompt(B::inputTag(a.nonce), B::taskTag(a.nonce), true, true, true, true, false, false));
  EXPECT_EQ(B::processPreparation("model-a"), B::processPreparation("model-a"));
  EXPECT_NE(B::processPreparation("model-a").nonce, B::processPreparation("model-b").nonce);
  EXPECT_NE(B::processPreparation("model-a").developerInstructions.find("Coding Session evidence"), std::string::npos);
  EXPECT_EQ(B::inputTag("0a1b2c3d"), "parlix_input_0a1b2c3d");
  EXPECT_EQ(B::taskTag("0a1b2c3d"), "parlix_task_0a1b2c3d");
}

TEST(SystemPromptTest, PrefixShapesAndTheLeadingTaskTag) {
  const struct {
    const char* text;
    std::optional<std::string> id;
    bool sessionFree, transcription;
  } kCases[] = {
      {"<parlix_task_0a1b2c3d>\nx\n</parlix_task_0a1b2c3d>\n\n<parlix_runtime_context_0a1b2c3d>\n", "0a1b2c3d", true,
       false},
      {"<parlix_task_0a1b2c3d>\nx\n</parlix_task_0a1b2c3d>\n\n<parlix_runtime_context_0a1b2c3d>\n  <a>b</a>\n"
       "</parlix_runtime_context_0a1b2c3d>\n\n<parlix_input_0a1b2c3d>\nhello",
       "0a1b2c3d", false, true},
      {"<parlix_task_0a1b2c3d>\nx\n</parlix_task_0a1b2c3d>\n\n<parlix_runtime_context_0a1b2c3d>\n  <a>b</a>\n"
       "</parlix_runtime_context_0a1b2c3d>\n\n<parlix_input_0a1b2c3d>\nhello\n</parlix_input_0a1b2c3d>",
       "0a1b2c3d", false, false},
      {"<parlix_task_0A1B2C3D>\n", std::nullopt, false, false},
      {" <parlix_task_0a1b2c3d>", std::nullopt, false, false},
      {"<parlix_task_0a1b2c3>", std::nullopt, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(B::leadingTaskTagID(c.text), c.id);
    EXPECT_EQ(B::isSessionFreePrefix(c.text), c.sessionFree);
    EXPECT_EQ(B::isTranscriptionPrefix(c.text), c.transcription);
  }
}

}  // namespace
}  // namespace parlix
