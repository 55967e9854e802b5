// Locale identifiers as the speech models see them.
#include "Platform/Speech/SpeechLocale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace parlix::platform {

namespace {

bool allOf(std::string_view text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

std::string cased(std::string_view text, int (*change)(int)) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(change(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<SpeechLocale> SpeechLocale::parse(std::string_view identifier) {
  identifier = identifier.substr(0, identifier.find_first_of(".@"));
  std::vector<std::string_view> pieces;
  while (!identifier.empty()) {
    const auto cut = identifier.find_first_of("-_");
    pieces.push_back(identifier.substr(0, cut));
    if (cut == std::string_view::npos) break;
    identifier.remove_prefix(cut + 1);
  }
  if (pieces.empty() || pieces.size() > 3) return std::nullopt;
  const auto language = pieces[0];
  if (language.size() < 2 || language.size() > 3 || !allOf(language, std::isalpha)) return std::nullopt;
  SpeechLocale locale{cased(language, std::tolower), {}};
  size_t next = 1;
  if (next < pieces.size() && pieces[next].size() == 4 && allOf(pieces[next], std::isalpha)) ++next;
  if (next < pieces.size()) {
    const auto region = pieces[next];
    const bool letters = region.size() == 2 && allOf(region, std::isalpha);
    const bool digits = region.size() == 3 && allOf(region, std::isdigit);
    if (!letters && !digits) return std::nullopt;
    locale.region = cased(region, std::toupper);
    ++next;
  }
  if (next != pieces.size()) return std::nullopt;
  return locale;
}

std::string SpeechLocale::currentIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // The first variable that is set decides, as the C library does.
    const auto locale = parse(value);
    if (!locale) break;
    return locale->region.empty() ? locale->language : locale->language + "_" + locale->region;
  }
  return "en_US";
}

std::string SpeechLocale::identifier() const { return region.empty() ? language : language + "-" + region; }

}  // namespace parlix::platform
