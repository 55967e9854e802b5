// Comparisons the provider option records share: texts are equal under canonical
// equivalence, lists element by element, absent only equals absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

// Stateless; any thread.
struct OptionValues {
  static bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || UnicodeText::canonicallyEqual(*a, *b);
  }

  static bool sameTexts(const std::optional<std::vector<std::string>>& a,
                        const std::optional<std::vector<std::string>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (!UnicodeText::canonicallyEqual((*a)[i], (*b)[i])) return false;
    }
    return true;
  }

  static bool isAbsentOrEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

  template <class T>
  static bool isAbsentOrEmpty(const std::optional<std::vector<T>>& list) {
    return !list || list->empty();
  }
};

}  // namespace parlix
