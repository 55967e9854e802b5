// Identity of the running program: what a bundle's information entries give on macOS.
#pragma once

#include <optional>
#include <string>

namespace parlix::platform {

struct BundleInfo {
  std::optional<std::string> identifier;    // "com.tovan.parlix", "com.tovan.parlix.asr", ...
  std::optional<std::string> shortVersion;  // "1.2"
  std::optional<std::string> build;         // "45"

  // Set by each program's main before anything logs. Any thread.
  static void setMain(BundleInfo info);
  // What setMain stored; all fields absent before. Any thread.
  static BundleInfo main();
};

}  // namespace parlix::platform
