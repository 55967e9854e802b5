// Answer extraction, finish-reason test and self-check line.
#include "Parlix/AI/EnhancementOutputRules.h"

#include <array>

#include <nlohmann/json.hpp>

#include "Parlix/AI/RefinexRunOutput.h"
#include "Shared/AIEnhancement/LocalMLXInputClassifier.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

std::string_view skipLeadingWhitespace(std::string_view text) {
  const std::string_view trimmedText = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (trimmedText.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmedText.data() - text.data()));
}

bool isLanguageTag(std::string_view line) {
  const auto characters = UnicodeText::characters(line);
  if (characters.empty() || characters.size() > 16) return false;
  for (std::string_view c : characters) {
    if (c != "-" && !UnicodeText::isLetter(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> EnhancementOutputRules::stripCodeFence(std::string_view text) {
  const std::string t = trimmed(text);
  if (t.size() < 6 || !t.starts_with("```") || !t.ends_with("```")) return std::nullopt;
  std::string rest = t.substr(3, t.size() - 6);
  if (const auto lineBreak = rest.find('\n'); lineBreak != std::string::npos) {
    if (isLanguageTag(UnicodeText::trimmingWhitespaceAndNewlines(std::string_view(rest).substr(0, lineBreak)))) {
      rest = rest.substr(lineBreak + 1);
    }
  }
  return trimmed(rest);
}

EnhancementOutputRules::Extracted EnhancementOutputRules::extractEnhancementText(std::string_view answer) {
  const std::string stripped = LocalMLXOutputCleaning::stripThinkBlocks(answer);
  const std::string candidate = stripCodeFence(stripped).value_or(stripped);
  const auto json = nlohmann::json::parse(candidate, nullptr, false);
  if (json.is_object()) {
    if (const auto it = json.find("text"); it != json.end() && it->is_string()) {
      return {LocalMLXOutputCleaning::stripThinkBlocks(it->get<std::string>()), "json_text"};
    }
  }
  return {stripped, stripped == trimmed(answer) ? "none" : "think_block"};
}

void EnhancementOutputRules::classifyTerminationReason(const std::optional<std::string>& reason) {
  if (!reason) return;
  static constexpr std::array<std::string_view, 14> kIncomplete = {
      "length", "max_tokens", "cancelled", "content_filter", "tool_calls", "tool_use", "function_call", "pause_turn",
      "model_context_window_exceeded", "refusal", "error", "insufficient_system_resource", "aborted",
      "stream_ended_without_terminal"};
  const std::string normalized = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*reason));
  for (std::string_view incomplete : kIncomplete) {
    if (normalized == incomplete) throw SharedError::aiEnhancementFailed("AI 输出未完整生成：" + *reason);
  }
}

bool EnhancementOutputRules::isSelfCheckModel(std::string_view model) { return model == "deepseek/deepseek-v4.1-flash"; }

std::optional<std::string> EnhancementOutputRules::stripSelfCheckLine(std::string_view text) {
  static const auto checkLine = RegularExpression::make("^CHECK\\s*[:：]", RegularExpression::caseInsensitive);
  const std::string_view rest = skipLeadingWhitespace(text);
  if (checkLine && RegexHelpers::firstMatch(*checkLine, rest)) {
    const auto lineBreak = rest.find('\n');
    if (lineBreak == std::string_view::npos) return std::nullopt;
    return std::string(skipLeadingWhitespace(rest.substr(lineBreak + 1)));
  }
  // While a draft is still writing its check line, nothing of it may show.
  const std::string head = UnicodeText::uppercased(UnicodeText::prefix(rest, 6));
  for (std::string_view line : {std::string_view("CHECK:"), std::string_view("CHECK：")}) {
    if (line.starts_with(head)) return std::nullopt;
  }
  return std::string(text);
}

bool EnhancementOutputRules::isAuthenticationFailureText(std::string_view text) {
  const std::string lower = UnicodeText::lowercased(text);
  if (lower.empty() || messageMentionsHTTPStatus(403, lower)) return false;
  return lower.find("api key 无效") != std::string::npos || messageMentionsHTTPStatus(401, lower) ||
         lower.find("unauthorized") != std::string::npos;
}

}  // namespace parlix
