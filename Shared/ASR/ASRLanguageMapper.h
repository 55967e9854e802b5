// Converts a recognition language tag into the form a provider expects.
#pragma once

#include <optional>
#include <string>

namespace parlix {

enum class LanguageCodeFormat { iso639_1, iso639_3, bcp47 };

// Stateless; any thread. The tables are constants.
struct ASRLanguageMapper {
  // Trims, turns "_" into "-" and lower-cases the tag, then: bcp47 gives that tag; iso639_1
  // its first piece when it is one of the supported two-letter codes; iso639_3 the code of a
  // Chinese regional tag, else the three-letter code of the first piece. nullopt when the
  // provider has no code for the tag (or the tag is absent or blank).
  static std::optional<std::string> convert(const std::optional<std::string>& tag, LanguageCodeFormat format);
};

}  // namespace parlix
