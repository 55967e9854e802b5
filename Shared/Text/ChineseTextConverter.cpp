// Simplified/traditional conversion through ICU's "Traditional-Simplified" and
// "Simplified-Traditional" transforms.
#include "Shared/Text/ChineseTextConverter.h"

#include <memory>
#include <mutex>

#include <unicode/translit.h>

#include "Shared/Text/IcuBridge.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

// One transform per direction, built on first use. A transform instance keeps no state
// between calls but ICU does not promise concurrent use, so each is used under its lock.
class Transform {
 public:
  explicit Transform(const char* id) : id_(id) {}

  bool apply(icu::UnicodeString& text) {
    std::lock_guard lock(mutex_);
    std::call_once(built_, [this] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::Transliterator> t(
          icu::Transliterator::createInstance(icu::UnicodeString(id_), UTRANS_FORWARD, status));
      if (U_SUCCESS(status)) transliterator_ = std::move(t);
    });
    if (!transliterator_) return false;
    transliterator_->transliterate(text);
    return true;
  }

 private:
  const char* id_;
  std::mutex mutex_;
  std::once_flag built_;
  std::unique_ptr<icu::Transliterator> transliterator_;
};

Transform& transform(ChineseTextConverter::ConversionDirection direction) {
  static Transform toSimplified("Traditional-Simplified");
  static Transform toTraditional("Simplified-Traditional");
  return direction == ChineseTextConverter::ConversionDirection::traditionalToSimplified ? toSimplified
                                                                                          : toTraditional;
}

}  // namespace

ChineseTextConverter::ConversionDirection ChineseTextConverter::direction(
    const std::optional<std::string_view>& identifier) {
  if (!identifier) return ConversionDirection::none;
  const std::string id = UnicodeText::lowercased(*identifier);
  const auto has = [&](std::string_view part) { return id.find(part) != std::string::npos; };
  if (has("cn") || has("hans") || id == "zh-sg") return ConversionDirection::traditionalToSimplified;
  if (has("tw") || has("hk") || has("mo") || has("hant")) return ConversionDirection::simplifiedToTraditional;
  return ConversionDirection::none;
}

std::string ChineseTextConverter::convert(std::string_view text, ConversionDirection direction) {
  if (direction == ConversionDirection::none || text.empty()) return std::string(text);
  icu::UnicodeString converted = toIcu(text);
  if (!transform(direction).apply(converted)) return std::string(text);
  return fromIcu(converted);
}

}  // namespace parlix
