// Conversions between our UTF-8 strings and ICU's UTF-16 strings, for code that calls ICU.
#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace parlix {

inline icu::UnicodeString toIcu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string fromIcu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace parlix
