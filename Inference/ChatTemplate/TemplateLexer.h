// Splits a template into data and tag tokens, applying the white-space rules of blocks
// (trim after a block, strip the indentation before one, and the "-" and "+" markers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::inference::tmpl {

enum class TokenType : uint8_t {
  data,
  blockBegin,
  blockEnd,
  variableBegin,
  variableEnd,
  name,
  string,
  integer,
  floating,
  op,
  eof,
};

struct Token {
  TokenType type = TokenType::eof;
  std::string text;  // data, a name, an operator, or a string literal's value
  int64_t integer = 0;
  double floating = 0;
  int line = 1;
};

struct LexerOptions {
  bool trimBlocks = true;
  bool lstripBlocks = true;
};

// Throws TemplateError for an unterminated tag, comment, string or raw block, or an
// unbalanced bracket.
std::vector<Token> tokenize(std::string_view source, const LexerOptions& options);

}  // namespace parlix::inference::tmpl
