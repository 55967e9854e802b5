// Where Parlix keeps its files on Linux: the XDG base folders, each with a "parlix" part.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace parlix::platform {

// Stateless; every call reads the environment afresh. Any thread.
// An XDG variable that is unset, empty or not absolute falls back to its default.
class Paths {
 public:
  static std::filesystem::path home();          // $HOME, else the password database
  static std::filesystem::path configHome();    // $XDG_CONFIG_HOME/parlix   (~/.config/parlix)
  static std::filesystem::path dataHome();      // $XDG_DATA_HOME/parlix     (~/.local/share/parlix)
  static std::filesystem::path stateHome();     // $XDG_STATE_HOME/parlix    (~/.local/state/parlix)
  static std::filesystem::path logs();          // stateHome()/logs
  static std::filesystem::path cacheHome();     // $XDG_CACHE_HOME/parlix    (~/.cache/parlix)
  // $XDG_RUNTIME_DIR/parlix; without XDG_RUNTIME_DIR, /tmp/parlix-<uid>. Not created here.
  static std::filesystem::path runtimeDir();

  // Creates `dir` and its missing parents; the last part gets mode 0700. Throws
  // std::filesystem::filesystem_error when it cannot be made, is not a directory, is a
  // symbolic link, or belongs to another user.
  static void ensurePrivateDirectory(const std::filesystem::path& dir);

  // `relative` joined to `base` when the result stays inside `base` after resolving
  // "." and ".." lexically; nullopt for absolute paths or escapes.
  static std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& base,
                                                            std::string_view relative);
};

}  // namespace parlix::platform
