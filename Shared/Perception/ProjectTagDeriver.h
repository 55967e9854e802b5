// Project tags: the short folder name under which a software project's memory is filed.
#pragma once

#include <optional>
#include <string>

namespace parlix {

// Stateless; any thread.
class ProjectTagDeriver {
 public:
  // Absent for an absent or blank tag; a known agent-worktree folder name gives its
  // project's tag; otherwise the tag trimmed of white space, its letter case kept.
  static std::optional<std::string> canonicalTag(const std::optional<std::string>& tag);
};

}  // namespace parlix
