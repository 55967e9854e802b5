// The parts of the rewrite prompt builder that other subsystems call directly: escaping
// of tag-like text, the text-only boundary block and the personal-profile block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Static operations only; any thread.
class AIEnhancementPromptBuilder {
 public:
  // Neutralises text that could open or close a prompt block: the tags Result and
  // UserInstructions and the given tags (any letter case, "&lt;"/"&gt;" forms), every tag
  // whose name begins with parlix_, the full-width angle brackets; removes bidirectional
  // embedding, override and isolate controls.
  static std::string escapeBoundaryClosers(std::string_view text, const std::vector<std::string>& tags);

  // The text-only boundary block that the system prompt carries for these tags.
  static std::string textOnlyBoundary(std::string_view inputTag, std::string_view taskTag);

  // The <style_directives> and <about_me> sections found in a memory-context text, wrapped
  // in <parlix_context_profile>; nullopt when the text is absent or holds neither.
  static std::optional<std::string> personalProfileContext(const std::optional<std::string>& memoryContext);
};

}  // namespace parlix
