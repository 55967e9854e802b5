// Sorts Unicode scalars into broad script categories and measures which dominate a text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace parlix {

// Stateless; any thread.
class UnicodeScript {
 public:
  enum class Category { cjk, arabic, hebrew, indic, sea, latin, cyrillic, greek, other };

  struct Share {
    Category category;
    double share;  // greater than 0, at most 1
    bool operator==(const Share&) const = default;
  };

  static std::string_view rawValue(Category category);
  // Exactly the nine lower-case raw values; anything else gives nullopt.
  static std::optional<Category> category(std::string_view rawValue);

  static Category category(char32_t scalar);
  // True for cjk, arabic, hebrew, indic and sea: scripts where one character costs
  // about one model token.
  static bool isSingleTokenPerChar(char32_t scalar);
  // Shares of the categories among the scalars of `text` that are not White_Space,
  // largest first (ties in category order), at most `topK` of them.
  static std::vector<Share> dominantScripts(std::string_view text, std::size_t topK);
};

}  // namespace parlix
