// Path helpers that discovery and the links share: hidden names, the normal form paths are
// compared in, and folder listings without hidden entries.
#pragma once

#include <filesystem>
#include <vector>

namespace parlix::discovery_paths {

bool isHidden(const std::filesystem::path& entry);
// Lexically normal, without a trailing separator ("a/b/" and "a/b" are one folder).
std::filesystem::path normal(const std::filesystem::path& path);
// The folder's entries in listing order, hidden ones left out; empty when it cannot be listed.
std::vector<std::filesystem::path> visibleEntries(const std::filesystem::path& folder);

}  // namespace parlix::discovery_paths
