// The write token a background memory job captured when it began, bound to the thread
// that runs the job's store calls.
#pragma once

#include <optional>
#include <string>

namespace parlix {

// Lives on one thread, for the span of a job's synchronous store calls. Scopes nest; an
// inner scope binds the token again, so the outermost job's token stays in force.
//
// A job that hops threads (a coroutine awaiting a language model between writes)
// captures its token once, with PersonalContextStore::captureAutomaticWriteToken(), and
// opens a scope with it around each store call it makes.
class AutomaticWriteScope {
 public:
  explicit AutomaticWriteScope(std::string token);
  ~AutomaticWriteScope();
  AutomaticWriteScope(const AutomaticWriteScope&) = delete;
  AutomaticWriteScope& operator=(const AutomaticWriteScope&) = delete;

  // The token bound on this thread, if any.
  static std::optional<std::string> current();

 private:
  std::optional<std::string> previous_;
};

}  // namespace parlix
