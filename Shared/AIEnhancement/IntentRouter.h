// What the user meant with a dictated text: insert it, optimise it, run a command, search
// for it or translate it, decided by a small list of keyword and expression patterns.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// A plain value; equality compares the case and all its values.
struct IntentType {
  enum class OptimizationType { punctuation, formatting, grammar, terminology, comprehensive };

  struct DirectInsert {
    std::string text;
    bool operator==(const DirectInsert&) const = default;
  };
  struct TextOptimization {
    std::string text;
    OptimizationType optimizationType = OptimizationType::comprehensive;
    bool operator==(const TextOptimization&) const = default;
  };
  struct CommandExecution {
    std::string command;
    std::map<std::string, std::string> parameters;
    bool operator==(const CommandExecution&) const = default;
  };
  struct SearchQuery {
    std::string query;
    bool operator==(const SearchQuery&) const = default;
  };
  struct Translation {
    std::string text;
    std::string targetLanguage;
    bool operator==(const Translation&) const = default;
  };

  std::variant<DirectInsert, TextOptimization, CommandExecution, SearchQuery, Translation> value;

  // "直接插入", "文本优化 - " + the type's name, "执行命令 - " + command, "搜索查询",
  // "翻译 - " + target language.
  std::string displayName() const;

  static std::string_view rawValue(OptimizationType type);
  // Exact raw value; nullopt for any other text.
  static std::optional<OptimizationType> optimizationTypeFromRawValue(std::string_view raw);
  static std::string_view displayName(OptimizationType type);

  bool operator==(const IntentType&) const = default;
};

struct IntentClassificationResult {
  IntentType intent;
  double confidence = 0;
  bool operator==(const IntentClassificationResult&) const = default;
};

// One rule of the router. Immutable; any thread.
struct IntentPattern {
  std::string name;
  std::optional<std::string> regex;  // consulted only when there are no keywords
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::vector<std::string>> normalizedKeywords;  // keywords lower-cased
  IntentType targetIntent;  // its values are templates
  int priority = 0;         // higher first

  IntentPattern(std::string name, std::optional<std::string> regex, std::optional<std::vector<std::string>> keywords,
                IntentType targetIntent, int priority);

  // Keywords: the lower-cased text contains one of them (an empty list never matches).
  // Otherwise the expression (case-sensitive) found anywhere; one that does not compile
  // never matches.
  bool matches(std::string_view text) const;

  // Command, search, translation, optimisation; built once.
  static const std::vector<IntentPattern>& builtInPatterns();
};

// The router the orchestrator asks. Any thread.
class IntentRouting {
 public:
  virtual ~IntentRouting() = default;
  // Never fails.
  virtual awaitable<IntentClassificationResult> classifyIntent(std::string text) = 0;
};

// Holds no state, so concurrent classifications need no queue. Any thread.
class DefaultIntentRouter final : public IntentRouting {
 public:
  DefaultIntentRouter();  // logs "DefaultIntentRouter initialized"
  awaitable<IntentClassificationResult> classifyIntent(std::string text) override;

  // The classification itself.
  static IntentClassificationResult classify(std::string_view text);
  // The tidied text of a direct insertion: white space collapsed, a first lower-case
  // letter upper-cased (texts without ideographs), a closing mark appended.
  static std::string tidyForInsertion(std::string_view text);
};

}  // namespace parlix
