// PCRE2 (8-bit, UTF, JIT when available).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Inference/Tokenizer/Pcre2Regex.h"

#include <pcre2.h>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

struct Pcre2Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() {
    if (code) pcre2_code_free(code);
  }
};

Pcre2Regex::Pcre2Regex(const std::string& pattern, bool literal) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | (literal ? PCRE2_LITERAL : 0u);
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                              &offset, nullptr);
  if (!code_->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof(message));
    throw InferenceError("invalid tokenizer regex at offset " + std::to_string(offset) + ": " +
                         reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if JIT is unavailable
}

Pcre2Regex::~Pcre2Regex() = default;

void Pcre2Regex::forEachMatch(std::string_view text, const std::function<void(size_t, size_t)>& onMatch) const {
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t start = 0;
  while (start <= text.size()) {
    const int rc = pcre2_match(code_->code, subject, text.size(), start, 0, match, nullptr);
    if (rc < 0) break;  // PCRE2_ERROR_NOMATCH or a limit: no further matches
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    const size_t begin = ovector[0], end = ovector[1];
    if (end == begin) {
      // Empty match: step over one whole UTF-8 character.
      size_t next = begin + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80) ++next;
      start = next;
      continue;
    }
    onMatch(begin, end);
    start = end;
  }
  pcre2_match_data_free(match);
}

}  // namespace parlix::inference
