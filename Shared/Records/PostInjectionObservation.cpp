// Normalisation, recipient placeholders, substantive differences and JSON of observations.
#include "Shared/Records/PostInjectionObservation.h"

#include <array>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::array<std::string_view, 4> kLarkBundles = {
    "com.larksuite.larkapp", "com.bytedance.ee.lark", "com.ss.lark", "com.larksuite.feishu"};

constexpr std::array<std::string_view, 4> kRecipientPrefixes = {"发送给", "回复 ", "send to ", "reply to "};

bool isLarkTarget(std::string_view bundle) {
  for (std::string_view known : kLarkBundles) {
    if (bundle == known) return true;
    if (bundle.size() > known.size() && bundle.substr(0, known.size()) == known && bundle[known.size()] == '.') {
      return true;
    }
  }
  return false;
}

// The line begins with the prefix, character by character, and has more characters.
bool startsWithLongerThan(const std::vector<std::string_view>& line, std::string_view prefix) {
  const auto prefixChars = UnicodeText::characters(prefix);
  if (line.size() <= prefixChars.size()) return false;
  for (std::size_t i = 0; i < prefixChars.size(); ++i) {
    if (!UnicodeText::canonicallyEqual(line[i], prefixChars[i])) return false;
  }
  return true;
}

}  // namespace

bool PostInjectionObservation::operator==(const PostInjectionObservation& o) const {
  using record_equality::fieldEquals;
  return mode == o.mode && status == o.status && fieldEquals(injectedText, o.injectedText) &&
         fieldEquals(expectedText, o.expectedText) && fieldEquals(observedText, o.observedText) &&
         fieldEquals(diffRuns, o.diffRuns) && observedAtEpoch == o.observedAtEpoch && elapsedMs == o.elapsedMs &&
         fieldEquals(targetBundleIdentifier, o.targetBundleIdentifier) && fieldEquals(entityKey, o.entityKey);
}

std::string PostInjectionObservation::normalizedTextForPostInjectionDiff(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool PostInjectionObservation::isRecipientPlaceholderObservation(
    std::string_view observedText, const std::optional<std::string>& targetBundleIdentifier) {
  if (!targetBundleIdentifier) return false;
  const std::string bundle = UnicodeText::lowercased(*targetBundleIdentifier);
  if (bundle.empty() || !isLarkTarget(bundle)) return false;

  const std::string normalized = normalizedTextForPostInjectionDiff(observedText);
  std::string_view rest = normalized;
  std::string_view firstPiece;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!piece.empty()) {
      firstPiece = piece;
      break;
    }
  }
  const std::string trimmed = std::string(UnicodeText::trimmingWhitespaceAndNewlines(firstPiece));
  if (trimmed.empty()) return false;
  const std::string lowered = UnicodeText::lowercased(trimmed);
  const auto line = UnicodeText::characters(lowered);
  for (std::string_view prefix : kRecipientPrefixes) {
    if (startsWithLongerThan(line, prefix)) return true;
  }
  return false;
}

std::optional<std::vector<DiffRun>> PostInjectionObservation::substantiveDiffRuns(
    std::string_view expectedText, std::string_view observedText,
    const std::optional<std::string>& targetBundleIdentifier) {
  const std::string expected = normalizedTextForPostInjectionDiff(expectedText);
  const std::string observed = normalizedTextForPostInjectionDiff(observedText);
  if (UnicodeText::canonicallyEqual(expected, observed)) return std::nullopt;
  if (isRecipientPlaceholderObservation(observed, targetBundleIdentifier)) return std::nullopt;
  auto runs = DiffRun::diff(expected, observed);
  for (const auto& run : runs) {
    if (run.kind != DiffRun::Kind::equal) return runs;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& j, const PostInjectionObservation& o) {
  j = {{"mode", kPostInjectionModeTable.raw(o.mode)},
       {"status", kPostInjectionStatusTable.raw(o.status)},
       {"injectedText", o.injectedText},
       {"expectedText", o.expectedText},
       {"diffRuns", o.diffRuns}};
  putOptional(j, "observedText", o.observedText);
  putFiniteOptional(j, "observedAtEpoch", o.observedAtEpoch);
  putOptional(j, "elapsedMs", o.elapsedMs);
  putOptional(j, "targetBundleIdentifier", o.targetBundleIdentifier);
  putOptional(j, "entityKey", o.entityKey);
}

void from_json(const nlohmann::json& j, PostInjectionObservation& o) {
  o.mode = requiredRawValue(j, "mode", kPostInjectionModeTable);
  o.status = requiredRawValue(j, "status", kPostInjectionStatusTable);
  o.injectedText = requiredField<std::string>(j, "injectedText");
  o.expectedText = requiredField<std::string>(j, "expectedText");
  o.observedText = optionalField<std::string>(j, "observedText");
  o.diffRuns = requiredField<std::vector<DiffRun>>(j, "diffRuns");
  o.observedAtEpoch = optionalField<double>(j, "observedAtEpoch");
  o.elapsedMs = optionalField<int64_t>(j, "elapsedMs");
  o.targetBundleIdentifier = optionalField<std::string>(j, "targetBundleIdentifier");
  o.entityKey = optionalField<std::string>(j, "entityKey");
}

}  // namespace parlix
