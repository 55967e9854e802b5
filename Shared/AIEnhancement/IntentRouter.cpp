// The built-in intent patterns, their matching and the fallback tidying.
#include "Shared/AIEnhancement/IntentRouter.h"

#include <algorithm>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/RegularExpression.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using OptimizationType = IntentType::OptimizationType;

inline constexpr EnumTable<OptimizationType, 5> kOptimizationRaw{{{
    {OptimizationType::punctuation, "punctuation"},
    {OptimizationType::formatting, "formatting"},
    {OptimizationType::grammar, "grammar"},
    {OptimizationType::terminology, "terminology"},
    {OptimizationType::comprehensive, "comprehensive"},
}}};

inline constexpr EnumTable<OptimizationType, 5> kOptimizationNames{{{
    {OptimizationType::punctuation, "标点优化"},
    {OptimizationType::formatting, "格式优化"},
    {OptimizationType::grammar, "语法修正"},
    {OptimizationType::terminology, "术语识别"},
    {OptimizationType::comprehensive, "全面优化"},
}}};

const std::vector<std::string> kSearchKeywords = {"搜索", "查找", "search", "find"};

bool hasIdeograph(std::string_view text) {
  for (char32_t c : UnicodeText::scalars(text)) {
    if (c >= 0x4E00 && c <= 0x9FA5) return true;
  }
  return false;
}

bool endsWithClosingMark(std::string_view text) {
  const auto scalars = UnicodeText::scalars(text);
  if (scalars.empty()) return false;
  switch (scalars.back()) {
    case U'.': case U'!': case U'?': case U',': case U';':
    case U'\u3002': case U'\uFF01': case U'\uFF1F': case U'\uFF0C': case U'\uFF1B':
      return true;
    default:
      return false;
  }
}

std::string removingCaseInsensitive(std::string text, std::string_view keyword) {
  const auto regex = RegularExpression::make("\\Q" + std::string(keyword) + "\\E", RegularExpression::caseInsensitive);
  return RegexHelpers::replacingMatches(regex, text, "");
}

// The pattern's target filled in from the text.
IntentType buildIntent(const IntentType& target, std::string_view text) {
  return std::visit(
      [&](const auto& t) -> IntentType {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, IntentType::CommandExecution>) {
          std::string_view rest = text;
          if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
          IntentType::CommandExecution command;
          const auto space = rest.find(' ');
          if (space == std::string_view::npos) {
            command.command = std::string(rest);
          } else {
            command.command = std::string(rest.substr(0, space));
            const auto args = rest.substr(space + 1);
            if (!args.empty()) command.parameters["args"] = std::string(args);
          }
          return {command};
        } else if constexpr (std::is_same_v<T, IntentType::SearchQuery>) {
          std::string query(text);
          for (const auto& keyword : kSearchKeywords) query = removingCaseInsensitive(std::move(query), keyword);
          return {IntentType::SearchQuery{std::string(UnicodeText::trimmingWhitespaceAndNewlines(query))}};
        } else if constexpr (std::is_same_v<T, IntentType::Translation>) {
          return {IntentType::Translation{std::string(text), t.targetLanguage}};
        } else if constexpr (std::is_same_v<T, IntentType::TextOptimization>) {
          return {IntentType::TextOptimization{std::string(text), t.optimizationType}};
        } else {
          return {IntentType::DirectInsert{std::string(text)}};
        }
      },
      target.value);
}

const std::vector<const IntentPattern*>& patternsByPriority() {
  static const std::vector<const IntentPattern*> sorted = [] {
    std::vector<const IntentPattern*> out;
    for (const auto& p : IntentPattern::builtInPatterns()) out.push_back(&p);
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->priority > b->priority; });
    return out;
  }();
  return sorted;
}

}  // namespace

std::string IntentType::displayName() const {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, DirectInsert>) {
          return "直接插入";
        } else if constexpr (std::is_same_v<T, TextOptimization>) {
          return "文本优化 - " + std::string(displayName(t.optimizationType));
        } else if constexpr (std::is_same_v<T, CommandExecution>) {
          return "执行命令 - " + t.command;
        } else if constexpr (std::is_same_v<T, SearchQuery>) {
          return "搜索查询";
        } else {
          return "翻译 - " + t.targetLanguage;
        }
      },
      value);
}

std::string_view IntentType::rawValue(OptimizationType type) { return kOptimizationRaw.raw(type); }

std::optional<IntentType::OptimizationType> IntentType::optimizationTypeFromRawValue(std::string_view raw) {
  return kOptimizationRaw.parse(raw);
}

std::string_view IntentType::displayName(OptimizationType type) { return kOptimizationNames.raw(type); }

IntentPattern::IntentPattern(std::string name, std::optional<std::string> regex,
                             std::optional<std::vector<std::string>> keywords, IntentType targetIntent, int priority)
    : name(std::move(name)),
      regex(std::move(regex)),
      keywords(std::move(keywords)),
      targetIntent(std::move(targetIntent)),
      priority(priority) {
  if (this->keywords) {
    normalizedKeywords.emplace();
    for (const auto& k : *this->keywords) normalizedKeywords->push_back(UnicodeText::lowercased(k));
  }
}

bool IntentPattern::matches(std::string_view text) const {
  if (normalizedKeywords) {
    const std::string lowered = UnicodeText::lowercased(text);
    return std::any_of(normalizedKeywords->begin(), normalizedKeywords->end(),
                       [&](const std::string& k) { return lowered.find(k) != std::string::npos; });
  }
  if (regex) {
    // Compiled on every attempt: the list is tiny and matching is rare.
    return !RegexHelpers::matches(RegularExpression::make(*regex), text).empty();
  }
  return false;
}

const std::vector<IntentPattern>& IntentPattern::builtInPatterns() {
  static const std::vector<IntentPattern> patterns = {
      IntentPattern("command_with_slash", "^/\\w+", std::nullopt, {IntentType::CommandExecution{}}, 100),
      IntentPattern("search_query", std::nullopt, kSearchKeywords, {IntentType::SearchQuery{}}, 50),
      IntentPattern("translation_request", std::nullopt, std::vector<std::string>{"翻译", "translate", "翻成"},
                    {IntentType::Translation{}}, 50),
      IntentPattern("optimization_request", std::nullopt,
                    std::vector<std::string>{"优化", "改进", "润色", "polish", "improve"},
                    {IntentType::TextOptimization{"", OptimizationType::comprehensive}}, 40),
  };
  return patterns;
}

DefaultIntentRouter::DefaultIntentRouter() { AppLogger::app().info("DefaultIntentRouter initialized"); }

awaitable<IntentClassificationResult> DefaultIntentRouter::classifyIntent(std::string text) {
  co_return classify(text);
}

IntentClassificationResult DefaultIntentRouter::classify(std::string_view text) {
  if (text.empty()) return {{IntentType::DirectInsert{std::string(text)}}, 1.0};
  for (const IntentPattern* pattern : patternsByPriority()) {
    if (pattern->matches(text)) return {buildIntent(pattern->targetIntent, text), 0.85};
  }
  return {{IntentType::DirectInsert{tidyForInsertion(text)}}, 0.9};
}

std::string DefaultIntentRouter::tidyForInsertion(std::string_view text) {
  std::string collapsed;
  std::u32string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += UnicodeText::utf8(piece);
    piece.clear();
  };
  for (char32_t c : UnicodeText::scalars(text)) {
    if (UnicodeText::isWhitespaceOrNewline(c)) {
      flush();
    } else {
      piece += c;
    }
  }
  flush();
  if (collapsed.empty()) return collapsed;

  const bool ideographs = hasIdeograph(collapsed);
  if (!ideographs) {
    const auto characters = UnicodeText::characters(collapsed);
    const std::string_view first = characters.front();
    if (UnicodeText::isLetter(first) && UnicodeText::isLowercase(first)) {
      collapsed = UnicodeText::uppercased(first) + collapsed.substr(first.size());
    }
  }
  if (!endsWithClosingMark(collapsed)) {
    const std::string lowered = UnicodeText::lowercased(collapsed);
    const bool question = lowered.find("吗") != std::string::npos || lowered.find("呢") != std::string::npos;
    if (ideographs) {
      collapsed += question ? "？" : "。";
    } else {
      collapsed += question ? "?" : ".";
    }
  }
  return collapsed;
}

}  // namespace parlix
