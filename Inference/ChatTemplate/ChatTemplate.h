// Chat templates: a small sandboxed interpreter for the template language model makers
// write their chat formats in (the subset their templates use), whose output is the same,
// byte for byte, as the reference engine's with trimmed and left-stripped blocks. The
// prompt a model sees must match the one its tokens were cached for, so every difference
// in white space or number formatting matters.
//
// Templates come from model folders on disk, so they are outside input: a template reads
// nothing but the values it is given (no files, no environment), and a render stops with
// TemplateLimitExceeded when it runs too many steps, nests calls too deeply, or produces
// too much text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Inference/ChatTemplate/TemplateError.h"
#include "Inference/ChatTemplate/TemplateValue.h"

namespace parlix::inference {

struct TemplateLimits {
  int64_t maxSteps = 2'000'000;           // expressions and statements evaluated per render
  int maxDepth = 64;                      // macro calls, nested data, expression nesting
  std::size_t maxOutputBytes = 4u << 20;  // the rendered text, and any one value built
  std::size_t maxSourceBytes = 1u << 20;  // the template itself
};

namespace tmpl {
struct Program;
}

// A compiled template. Immutable; copies share it; any thread may render concurrently.
class ChatTemplate {
 public:
  // Throws TemplateError for a template that does not parse or uses an unknown filter or
  // test, TemplateLimitExceeded for a source over the limit.
  static ChatTemplate compile(std::string_view source, TemplateLimits limits = {});

  // Renders with the given variables (a dict: messages, add_generation_prompt,
  // enable_thinking, reasoning_effort, bos_token, ...). Throws TemplateError,
  // TemplateLimitExceeded. Blocking; any thread.
  std::string render(const TemplateValue& variables) const;
  std::string render(const nlohmann::ordered_json& variables) const;

  // The chat template of a model folder: chat_template.jinja when present, else
  // "chat_template" of tokenizer_config.json (a string, or the entry named "default" of a
  // list of named templates). nullopt when the folder has none. Throws TemplateError
  // for a file over maxSourceBytes or a tokenizer_config.json that is not JSON.
  static std::optional<std::string> loadSource(const std::filesystem::path& modelFolder,
                                               std::size_t maxSourceBytes = TemplateLimits{}.maxSourceBytes);

 private:
  explicit ChatTemplate(std::shared_ptr<const tmpl::Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const tmpl::Program> program_;
};

}  // namespace parlix::inference
