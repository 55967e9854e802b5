// Errors of the inference runtime: bad model files, unsupported formats, cancellation.
#pragma once

#include <string>

#include "Shared/Foundation/Error.h"

namespace parlix::inference {

// A model folder, weight file, tokenizer or config that cannot be used; what() names
// the file or tensor and the reason.
class InferenceError : public Error {
 public:
  using Error::Error;
};

// Work stopped because its cancellation flag was set. Any cache touched by the stopped
// work is left as it was before that work began.
class InferenceCancelled : public InferenceError {
 public:
  InferenceCancelled() : InferenceError("inference cancelled") {}
};

}  // namespace parlix::inference
