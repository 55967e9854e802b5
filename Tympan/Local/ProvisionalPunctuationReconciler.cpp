// The provisional punctuation reconciler.
#include "Tympan/Local/ProvisionalPunctuationReconciler.h"

#include <algorithm>
#include <utility>

#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

constexpr std::string_view kIdeographicStop = "。";
constexpr std::string_view kFullwidthComma = "，";

bool isProvisionalPeriod(std::string_view character) { return character == kIdeographicStop || character == "."; }

std::string commaFor(std::string_view period) { return period == kIdeographicStop ? std::string(kFullwidthComma) : ","; }

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  return out.append(text.substr(start));
}

// 。 read as . and ， as ,, so that both spellings of a core match.
std::string asciiPunctuation(std::string_view text) {
  return replaceAll(replaceAll(text, kIdeographicStop, "."), kFullwidthComma, ",");
}

}  // namespace

void ProvisionalPunctuationReconciler::observe(std::string_view candidate) {
  const std::string trimmed = local_text::trimmed(candidate);
  if (trimmed.empty()) return;
  if (!previousTrailingPeriod.empty() && !previousCore.empty()) {
    const std::string replacedCandidate = asciiPunctuation(trimmed);
    const std::string replacedCore = asciiPunctuation(previousCore);
    if (replacedCandidate.rfind(replacedCore, 0) == 0 &&
        local_text::characterCount(previousCore) + 1 < local_text::characterCount(trimmed))
      confirmedProvisional.push_back({previousCore, previousTrailingPeriod});
  }
  const auto characters = local_text::characters(trimmed);
  if (isProvisionalPeriod(characters.back())) {
    previousTrailingPeriod = std::string(characters.back());
    previousCore = local_text::join(characters, 0, characters.size() - 1);
  } else {
    previousTrailingPeriod.clear();
    previousCore = trimmed;
  }
}

std::string ProvisionalPunctuationReconciler::reconcile(std::string_view text) const {
  if (confirmedProvisional.empty()) return std::string(text);
  std::size_t searchFrom = 0;
  std::vector<std::pair<std::size_t, const Confirmed*>> edits;  // byte position of the period
  for (const Confirmed& pair : confirmedProvisional) {
    const std::string needle = pair.core + pair.period;
    const std::size_t at = text.find(needle, searchFrom);
    if (at == std::string_view::npos) continue;
    const std::size_t end = at + needle.size();
    if (local_text::trimmed(text.substr(end)).empty()) continue;
    edits.emplace_back(at + pair.core.size(), &pair);
    searchFrom = end;
  }
  std::string out;
  std::size_t copied = 0;
  for (const auto& [position, pair] : edits) {
    out.append(text.substr(copied, position - copied)).append(commaFor(pair->period));
    copied = position + pair->period.size();
  }
  return out.append(text.substr(copied));
}

}  // namespace parlix
