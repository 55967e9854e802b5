// The project-wide base of every exception we throw on purpose.
#pragma once

#include <stdexcept>
#include <string>

namespace parlix {

// Each component derives its own error type from this; `what()` is the text a user
// or a log line may show (never a secret).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string localizedDescription() const { return what(); }
};

// The text an error contributes to a log line or a message: what() for std::exception,
// a fixed text otherwise.
std::string describe(std::exception_ptr error);

}  // namespace parlix
