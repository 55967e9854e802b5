// XDG folder resolution and private-directory creation.
#include "Platform/Paths/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

fs::path xdg(const char* name, const char* fallbackUnderHome) {
  if (auto p = absoluteEnv(name)) return *p / "parlix";
  return Paths::home() / fallbackUnderHome / "parlix";
}

}  // namespace

fs::path Paths::home() {
  if (auto p = absoluteEnv("HOME")) return *p;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path Paths::configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path Paths::dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path Paths::stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }
fs::path Paths::logs() { return stateHome() / "logs"; }
fs::path Paths::cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path Paths::runtimeDir() {
  if (auto p = absoluteEnv("XDG_RUNTIME_DIR")) return *p / "parlix";
  return fs::path("/tmp") / ("parlix-" + std::to_string(getuid()));
}

void Paths::ensurePrivateDirectory(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create directory", dir, std::error_code(errno, std::generic_category()));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    throw fs::filesystem_error("cannot inspect directory", dir, std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw fs::filesystem_error("not a directory (or a symbolic link)", dir,
                               std::make_error_code(std::errc::not_a_directory));
  }
  if (st.st_uid != ::geteuid()) {
    throw fs::filesystem_error("directory belongs to another user", dir,
                               std::make_error_code(std::errc::permission_denied));
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    throw fs::filesystem_error("cannot restrict directory", dir, std::error_code(errno, std::generic_category()));
  }
}

std::optional<fs::path> Paths::resolveInside(const fs::path& base, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path rel(relative);
  if (rel.is_absolute()) return std::nullopt;
  const fs::path normalBase = base.lexically_normal();
  const fs::path joined = (normalBase / rel).lexically_normal();
  const fs::path back = joined.lexically_relative(normalBase);
  if (back.empty() || back == "." || *back.begin() == "..") return std::nullopt;
  return joined;
}

}  // namespace parlix::platform
