// The call site's short file name and the failure line of the log-and-continue functions.
#include "Parlix/Shell/SilentTry.h"

#include <filesystem>

#include <fmt/format.h>

#include "Shared/Foundation/Error.h"

namespace parlix {

namespace {
// "<folder>/<file>": enough to find the file, without the build machine's paths.
std::string shortFileName(std::string_view path) {
  const std::filesystem::path full(path);
  const auto folder = full.parent_path().filename();
  return folder.empty() ? full.filename().string() : (folder / full.filename()).string();
}
}  // namespace

CallSite::CallSite(std::source_location where) : file(shortFileName(where.file_name())), line(where.line()) {}

namespace silent_detail {

void logFailure(const AppLogger* logger, std::string_view label, std::exception_ptr error, const CallSite& site) {
  logger->warning(fmt::format("[silentTry/{}] {} — {}:{}", label, describe(error), site.file, site.line));
}

}  // namespace silent_detail
}  // namespace parlix
