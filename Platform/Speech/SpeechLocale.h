// Locale identifiers as the speech models see them: parsing, matching and the user's
// current locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix::platform {

// Stateless; any thread.
struct SpeechLocale {
  std::string language;  // lower case: "en"
  std::string region;    // upper case: "US"; empty when the identifier names none

  // Reads "en-US", "en_US", "en_US.UTF-8", "en-Latn-US", "EN": a language of 2–3
  // letters, an optional 4-letter script (dropped) and an optional region of 2 letters
  // or 3 digits; an encoding after "." and a modifier after "@" are ignored. nullopt for
  // anything else ("", "C", "POSIX", "english").
  static std::optional<SpeechLocale> parse(std::string_view identifier);

  // The user's locale as an identifier with an underscore ("en_US"), read from LC_ALL,
  // LC_MESSAGES and LANG in that order; "en_US" when none names a locale.
  static std::string currentIdentifier();

  // "en-US", or "en" without a region.
  std::string identifier() const;
  bool operator==(const SpeechLocale&) const = default;
};

}  // namespace parlix::platform
