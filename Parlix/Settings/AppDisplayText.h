// A text for the interface: a source text looked up per language, or one shown unchanged.
#pragma once

#include <string>

namespace parlix {

// A value; any thread.
struct AppDisplayText {
  enum class Kind { localized, verbatim };
  Kind kind = Kind::localized;
  std::string text;

  static AppDisplayText localized(std::string source) { return {Kind::localized, std::move(source)}; }
  static AppDisplayText verbatim(std::string text) { return {Kind::verbatim, std::move(text)}; }

  bool operator==(const AppDisplayText&) const = default;
};

}  // namespace parlix
