// Canonical project tags.
#include "Shared/Perception/ProjectTagDeriver.h"

#include <map>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// Folder names of coding-agent worktrees that stand for one checkout, lower-cased, with
// that checkout's tag. None is known on this platform yet.
const std::map<std::string, std::string, std::less<>>& knownWorktreeNames() {
  static const std::map<std::string, std::string, std::less<>> names;
  return names;
}

}  // namespace

std::optional<std::string> ProjectTagDeriver::canonicalTag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*tag);
  if (trimmed.empty()) return std::nullopt;
  const auto& names = knownWorktreeNames();
  if (!names.empty()) {
    if (const auto it = names.find(UnicodeText::lowercased(trimmed)); it != names.end()) return it->second;
  }
  return std::string(trimmed);
}

}  // namespace parlix
