// Prompt variants, token measurement and choice for the on-device model.
#include "Parlix/AI/AppleFoundationModelsPromptBudget.h"

#include <algorithm>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Records/AIReplayInput.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

const std::optional<RegularExpression>& runtimeContextBlockPattern() {
  static const auto pattern = RegularExpression::make(
      "(?ms)^<parlix_runtime_context_([0-9a-f]{8})>.*?^</parlix_runtime_context_\\1>\\s*"
      "(?=(?:<parlix_context_[0-9a-f]{8}>|<parlix_input_[0-9a-f]{8}>))");
  return pattern;
}

const std::optional<RegularExpression>& contextBlockPattern() {
  static const auto pattern = RegularExpression::make(
      "(?ms)^<parlix_context_([0-9a-f]{8})>.*?^</parlix_context_\\1>\\s*(?=<parlix_input_[0-9a-f]{8}>)");
  return pattern;
}

AppleFoundationModelsPromptBudget::Candidate withReminder(AppleFoundationModelsPromptBudget::Candidate candidate) {
  AIEnhancementPromptEnvelope fields;
  fields.system = candidate.messages.system;
  fields.user = candidate.messages.user;
  const auto envelope = AIEnhancementPromptEnvelope::make(std::move(fields));
  const auto replay = AIReplayPromptTemplate::capture(envelope);
  if (!replay) return candidate;
  const std::string tag = "<" + replay->inputTag() + ">";
  const auto at = replay->userPrefix().rfind(tag);
  if (at == std::string::npos) return candidate;
  // userPrefix is a prefix of the user text, so its head is too.
  const std::string head = replay->userPrefix().substr(0, at);
  candidate.messages.user = head + std::string(AppleFoundationModelsPromptBudget::kTaskReminder) +
                            candidate.messages.user.substr(head.size());
  candidate.messages.reasoningEffort.reset();
  candidate.messages.userInstructionsHint.reset();
  return candidate;
}

}  // namespace

std::string_view AppleFoundationModelsPromptBudget::rawValue(Variant variant) {
  switch (variant) {
    case Variant::full: return "full";
    case Variant::withoutRuntimeContext: return "without_runtime_context";
    case Variant::essential: return "essential";
  }
  return "full";
}

std::optional<AppleFoundationModelsPromptBudget::Variant> AppleFoundationModelsPromptBudget::variant(std::string_view raw) {
  for (Variant v : {Variant::full, Variant::withoutRuntimeContext, Variant::essential}) {
    if (rawValue(v) == raw) return v;
  }
  return std::nullopt;
}

std::vector<AppleFoundationModelsPromptBudget::Candidate> AppleFoundationModelsPromptBudget::candidates(
    const AIEnhancementPromptMessages& messages) {
  std::vector<Candidate> list{{Variant::full, messages}};
  const std::string withoutRuntime = RegexHelpers::replacingMatches(runtimeContextBlockPattern(), messages.user, "");
  if (withoutRuntime != list.back().messages.user) {
    AIEnhancementPromptMessages copy = messages;
    copy.user = withoutRuntime;
    copy.userInstructionsHint.reset();
    list.push_back({Variant::withoutRuntimeContext, std::move(copy)});
  }
  const std::string essential = RegexHelpers::replacingMatches(contextBlockPattern(), list.back().messages.user, "");
  if (essential != list.back().messages.user) {
    AIEnhancementPromptMessages copy = messages;
    copy.user = essential;
    copy.userInstructionsHint.reset();
    list.push_back({Variant::essential, std::move(copy)});
  }
  for (auto& candidate : list) candidate = withReminder(std::move(candidate));
  return list;
}

awaitable<std::optional<std::vector<int64_t>>> AppleFoundationModelsPromptBudget::promptTokenCounts(
    SystemLanguageModel& model, const std::vector<Candidate>& candidates) {
  if (!model.countsTokens() || candidates.empty()) {
    AppLogger::app().info("[AI-ENH][AppleFM] token_budget_unavailable reason=requires_macOS_26_4");
    co_return std::nullopt;
  }
  std::vector<int64_t> counts;
  bool failed = false;
  try {
    const int64_t instructions = co_await model.instructionsTokenCount(candidates.front().messages.system);
    for (const auto& candidate : candidates) {
      const int64_t user = co_await model.promptTokenCount(candidate.messages.user);
      counts.push_back(instructions + user);
    }
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    AppLogger::app().warning("[AI-ENH][AppleFM] token_budget_unavailable reason=token_count_failed");
    co_return std::nullopt;
  }
  co_return counts;
}

int64_t AppleFoundationModelsPromptBudget::contextSize(const SystemLanguageModel& model) {
  return model.countsTokens() ? model.contextSize() : 4096;
}

std::optional<AppleFoundationModelsPromptBudget::Selection> AppleFoundationModelsPromptBudget::select(
    const std::vector<int64_t>& promptTokenCounts, int64_t contextSize, int64_t maximumResponseTokens) {
  if (promptTokenCounts.empty()) return std::nullopt;
  const int64_t reserve = std::max<int64_t>(1, maximumResponseTokens);
  auto room = [&](std::size_t i) { return contextSize - std::max<int64_t>(0, promptTokenCounts[i]); };
  for (std::size_t i = 0; i < promptTokenCounts.size(); ++i) {
    if (room(i) >= reserve) return Selection{i, promptTokenCounts[i], reserve};
  }
  const int64_t minimum = std::min<int64_t>(reserve, 32);
  std::size_t best = 0;
  for (std::size_t i = 1; i < promptTokenCounts.size(); ++i) {
    if (room(i) > room(best)) best = i;
  }
  if (room(best) < minimum) return std::nullopt;
  return Selection{best, promptTokenCounts[best], room(best)};
}

std::optional<AppleFoundationModelsPromptBudget::Selection> AppleFoundationModelsPromptBudget::retrySelection(
    std::size_t currentIndex, const std::vector<Candidate>& candidates,
    const std::optional<std::vector<int64_t>>& promptTokenCounts, int64_t contextSize, int64_t maximumResponseTokens) {
  if (candidates.empty()) return std::nullopt;
  const std::size_t last = candidates.size() - 1;
  if (currentIndex >= last) return std::nullopt;
  if (!promptTokenCounts || promptTokenCounts->size() <= last) {
    return Selection{last, -1, std::max<int64_t>(1, maximumResponseTokens)};
  }
  auto chosen = select({(*promptTokenCounts)[last]}, contextSize, maximumResponseTokens);
  if (!chosen) return std::nullopt;
  return Selection{last, chosen->promptTokens, chosen->responseReserveTokens};
}

}  // namespace parlix
