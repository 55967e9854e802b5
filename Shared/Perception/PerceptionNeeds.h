// Which captured context a feature needs from perception: the destination it serves and
// the levels (deep sources, scenario, subject) it asks for.
#pragma once

#include <set>
#include <variant>
#include <vector>

namespace parlix {

enum class PerceptionDestination { cloudASR, localASR, aiEnhancement, inputCompletion, memoryPack };

enum class DeepContextSource {
  windowTitle,
  focusedField,
  textBeforeCaret,
  textAfterCaret,
  selectedText,
  windowBody,
  editorFilePath,
  axKeyword,
  conversationSummary,
};

// One level of perception; the deep level names its sources.
struct PerceptionLevel {
  enum class Kind { deep, scenario, subject };
  Kind kind = Kind::scenario;
  std::set<DeepContextSource> sources;  // for deep only

  bool operator==(const PerceptionLevel&) const = default;
  auto operator<=>(const PerceptionLevel&) const = default;
};

// A value; any thread.
struct PerceptionNeeds {
  PerceptionDestination destination = PerceptionDestination::aiEnhancement;
  std::set<PerceptionLevel> levels;

  bool operator==(const PerceptionNeeds&) const = default;
};

}  // namespace parlix
