// The provisional punctuation reconciler.
#include "Tympan/Local/ProvisionalPunctuationReconciler.h"

#include <algorithm>

#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

using namespace local_text;

bool isSentenceEnd(std::string_view c) {
  return c == "。" || c == "." || c == "!" || c == "?" || c == "！" || c == "？";
}

bool isComma(std::string_view c) { return c == "，" || c == "," || c == "、"; }

std::vector<std::string_view> withoutMarks(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view c : characters(text)) {
    if (!isSentenceEnd(c) && !isComma(c)) out.push_back(c);
  }
  return out;
}

std::string commaFor(const std::string& period) {
  if (period == "。") return "，";
  if (period == ".") return ",";
  return period;
}

}  // namespace

void ProvisionalPunctuationReconciler::record(std::string_view text, bool isFinal) {
  const std::string value = trimmed(text);
  if (value.empty()) return;
  if (previousTrailingPeriod_) {
    const auto core = withoutMarks(previousCore_);
    const auto extended = withoutMarks(value);
    if (extended.size() > core.size() + 1 && std::equal(core.begin(), core.end(), extended.begin())) {
      std::pair<std::string, std::string> entry{previousCore_, *previousTrailingPeriod_};
      if (std::find(confirmedProvisional_.begin(), confirmedProvisional_.end(), entry) == confirmedProvisional_.end())
        confirmedProvisional_.push_back(std::move(entry));
    }
  }
  const auto chars = characters(value);
  if (isSentenceEnd(chars.back())) {
    previousTrailingPeriod_ = std::string(chars.back());
    previousCore_ = join(chars, 0, chars.size() - 1);
  } else {
    previousTrailingPeriod_.reset();
    previousCore_ = isFinal ? "" : value;
  }
}

std::string ProvisionalPunctuationReconciler::apply(std::string_view text) const {
  std::string out(text);
  for (const auto& [core, period] : confirmedProvisional_) {
    const std::string replacement = commaFor(period);
    if (replacement == period || core.empty()) continue;
    const std::string needle = core + period;
    std::size_t at = out.find(needle);
    while (at != std::string::npos) {
      const std::size_t after = at + needle.size();
      if (!trimmed(std::string_view(out).substr(after)).empty()) {
        out.replace(at + core.size(), period.size(), replacement);
      }
      at = out.find(needle, at + core.size() + 1);
    }
  }
  return out;
}

}  // namespace parlix
