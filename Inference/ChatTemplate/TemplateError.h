// Errors of chat-template compilation and rendering.
#pragma once

#include <string>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

// A template that does not parse, or a render that failed (an undefined value used, a type
// error, raise_exception): what() says which, with the line where known.
class TemplateError : public InferenceError {
 public:
  using InferenceError::InferenceError;
};

// A render stopped by one of its limits (steps, depth, output size).
class TemplateLimitExceeded : public TemplateError {
 public:
  using TemplateError::TemplateError;
};

}  // namespace parlix::inference
