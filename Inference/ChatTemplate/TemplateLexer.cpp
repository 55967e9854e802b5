// The tokenizer: data between tags with the block white-space rules, and expression tokens
// inside tags with bracket balancing.
#include "Inference/ChatTemplate/TemplateLexer.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Inference/ChatTemplate/PyText.h"
#include "Inference/ChatTemplate/TemplateError.h"

namespace parlix::inference::tmpl {
namespace {

enum class TagKind { variable, block, comment, raw };

[[noreturn]] void fail(const std::string& message, int line) {
  throw TemplateError("template syntax error at line " + std::to_string(line) + ": " + message);
}

// Newlines of every kind become "\n", and one trailing newline is dropped.
std::string normalizeNewlines(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      out.push_back(source[i]);
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Length in bytes of the white space (Python's) starting at `at`.
std::size_t spaceRun(std::string_view s, std::size_t at) {
  std::size_t i = at;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!pytext::isSpace(b)) break;
      ++i;
      continue;
    }
    const std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > s.size()) break;
    const std::u32string cp = pytext::decode(s.substr(i, len));
    if (cp.size() != 1 || !pytext::isSpace(cp[0])) break;
    i += len;
  }
  return i - at;
}

std::string rstripSpaces(std::string_view text) {
  const std::u32string cps = pytext::decode(text);
  std::size_t end = cps.size();
  while (end > 0 && pytext::isSpace(cps[end - 1])) --end;
  return pytext::encode(std::u32string_view(cps).substr(0, end));
}

bool allSpace(std::string_view text) { return !text.empty() && spaceRun(text, 0) == text.size(); }

int countLines(std::string_view text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

void appendEscapeOfNonAscii(std::string& out, char32_t cp) {
  char buffer[16];
  if (cp <= 0xFF) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp <= 0xFFFF) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buffer;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string literal's body decoded with Python's escape sequences.
std::string unescape(std::string_view body, int line) {
  std::string out;
  const std::u32string cps = pytext::decode(body);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c != '\\') {
      pytext::appendUtf8(out, c);
      continue;
    }
    if (i + 1 >= cps.size()) fail("a string literal ends in a backslash", line);
    const char32_t e = cps[++i];
    switch (e) {
      case '\n': break;
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        char32_t value = 0;
        for (std::size_t k = 1; k <= digits; ++k) {
          const int h = i + k < cps.size() && cps[i + k] < 0x80 ? hexValue(static_cast<char>(cps[i + k])) : -1;
          if (h < 0) fail("truncated \\" + std::string(1, static_cast<char>(e)) + " escape", line);
          value = value * 16 + static_cast<char32_t>(h);
        }
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) fail("escape outside Unicode text", line);
        pytext::appendUtf8(out, value);
        i += digits;
        break;
      }
      case 'N':
        fail("named Unicode escapes are not supported", line);
      default:
        if (e >= '0' && e <= '7') {
          char32_t value = e - '0';
          for (int k = 0; k < 2 && i + 1 < cps.size() && cps[i + 1] >= '0' && cps[i + 1] <= '7'; ++k) {
            value = value * 8 + (cps[++i] - '0');
          }
          pytext::appendUtf8(out, value);
        } else if (e >= 0x80) {
          // The source is escaped to ASCII before decoding, so a backslash before a
          // non-ASCII character stays with that character's own escape.
          out.push_back('\\');
          appendEscapeOfNonAscii(out, e);
        } else {
          out.push_back('\\');
          pytext::appendUtf8(out, e);
        }
    }
  }
  return out;
}

class Lexer {
 public:
  Lexer(std::string source, const LexerOptions& options) : s_(std::move(source)), options_(options) {}

  std::vector<Token> run() {
    bool lineStarting = true;
    while (pos_ < s_.size()) {
      const auto tag = findTagStart(pos_);
      if (!tag) {
        emitData(s_.substr(pos_));
        break;
      }
      const auto [at, kind] = *tag;
      const std::size_t delimEnd = at + 2;
      const char sign = delimEnd < s_.size() && (s_[delimEnd] == '-' || s_[delimEnd] == '+') ? s_[delimEnd] : 0;
      std::string text = s_.substr(pos_, at - pos_);
      if (sign == '-') {
        text = rstripSpaces(text);
      } else if (sign != '+' && options_.lstripBlocks && kind != TagKind::variable) {
        const auto lastNewline = text.rfind('\n');
        const std::size_t lineStart = lastNewline == std::string::npos ? 0 : lastNewline + 1;
        if ((lineStart > 0 || lineStarting) && allSpace(std::string_view(text).substr(lineStart))) {
          text.resize(lineStart);
        }
      }
      emitData(text);
      line_ += countLines(s_.substr(pos_, at - pos_));
      pos_ = delimEnd + (sign ? 1 : 0);
      switch (kind) {
        case TagKind::comment: lineStarting = comment(); break;
        case TagKind::raw: lineStarting = raw(); break;
        case TagKind::variable:
        case TagKind::block: lineStarting = tagBody(kind); break;
      }
    }
    tokens_.push_back({TokenType::eof, "", 0, 0, line_});
    return std::move(tokens_);
  }

 private:
  struct TagStart {
    std::size_t at;
    TagKind kind;
  };

  std::optional<TagStart> findTagStart(std::size_t from) const {
    for (std::size_t i = s_.find('{', from); i != std::string::npos; i = s_.find('{', i + 1)) {
      if (i + 1 >= s_.size()) return std::nullopt;
      const char c = s_[i + 1];
      if (c == '{') return TagStart{i, TagKind::variable};
      if (c == '#') return TagStart{i, TagKind::comment};
      if (c == '%') return TagStart{i, isRawStart(i) ? TagKind::raw : TagKind::block};
    }
    return std::nullopt;
  }

  // "{%", an optional sign, white space, "raw", white space, then "%}" or "-%}".
  bool isRawStart(std::size_t at) const {
    std::size_t i = at + 2;
    if (i < s_.size() && (s_[i] == '-' || s_[i] == '+')) ++i;
    i += spaceRun(s_, i);
    if (s_.compare(i, 3, "raw") != 0) return false;
    i += 3;
    i += spaceRun(s_, i);
    return s_.compare(i, 2, "%}") == 0 || s_.compare(i, 3, "-%}") == 0;
  }

  void emitData(std::string text) {
    if (text.empty()) return;
    tokens_.push_back({TokenType::data, std::move(text), 0, 0, line_});
  }

  // After a "-" end marker: consumes the white space that follows; returns whether it
  // ended in a newline.
  bool skipSpaceAfterMinus() {
    const std::size_t run = spaceRun(s_, pos_);
    line_ += countLines(std::string_view(s_).substr(pos_, run));
    pos_ += run;
    return run > 0 && s_[pos_ - 1] == '\n';
  }

  // Consumes an end marker of a block or comment ("+%}", "-%}" and white space, or "%}"
  // and, when trimming, one newline). Returns whether what it consumed ends in a newline.
  bool consumeBlockStyleEnd(char closer) {
    const std::string end = std::string(1, closer) + "}";
    if (s_.compare(pos_, 3, "+" + end) == 0) {
      pos_ += 3;
      return false;
    }
    if (s_.compare(pos_, 3, "-" + end) == 0) {
      pos_ += 3;
      return skipSpaceAfterMinus();
    }
    pos_ += 2;
    if (options_.trimBlocks && pos_ < s_.size() && s_[pos_] == '\n') {
      ++pos_;
      ++line_;
      return true;
    }
    return false;
  }

  bool comment() {
    for (std::size_t i = s_.find("#}", pos_); i != std::string::npos; i = s_.find("#}", i + 1)) {
      std::size_t endAt = i;
      if (i > pos_ && (s_[i - 1] == '-' || s_[i - 1] == '+')) endAt = i - 1;
      line_ += countLines(std::string_view(s_).substr(pos_, endAt - pos_));
      pos_ = endAt;
      return consumeBlockStyleEnd('#');
    }
    fail("missing end of comment tag", line_);
  }

  bool raw() {
    // Skip "raw" and the rest of the opening tag, which never trims a newline.
    pos_ += spaceRun(s_, pos_);
    pos_ += 3;
    pos_ += spaceRun(s_, pos_);
    if (s_[pos_] == '-') {
      pos_ += 3;
      skipSpaceAfterMinus();
    } else {
      pos_ += 2;
    }
    for (std::size_t i = s_.find("{%", pos_); i != std::string::npos; i = s_.find("{%", i + 1)) {
      std::size_t j = i + 2;
      char sign = 0;
      if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) sign = s_[j++];
      j += spaceRun(s_, j);
      if (s_.compare(j, 6, "endraw") != 0) continue;
      j += 6;
      j += spaceRun(s_, j);
      if (!(s_.compare(j, 2, "%}") == 0 || s_.compare(j, 3, "-%}") == 0 || s_.compare(j, 3, "+%}") == 0)) continue;
      std::string text = s_.substr(pos_, i - pos_);
      if (sign == '-') {
        text = rstripSpaces(text);
      } else if (sign != '+' && options_.lstripBlocks) {
        const auto lastNewline = text.rfind('\n');
        if (lastNewline != std::string::npos && allSpace(std::string_view(text).substr(lastNewline + 1))) {
          text.resize(lastNewline + 1);
        }
      }
      emitData(text);
      line_ += countLines(std::string_view(s_).substr(pos_, j - pos_));
      pos_ = j;
      return consumeBlockStyleEnd('%');
    }
    fail("missing end of raw directive", line_);
  }

  bool tagBody(TagKind kind) {
    tokens_.push_back({kind == TagKind::block ? TokenType::blockBegin : TokenType::variableBegin, "", 0, 0, line_});
    std::vector<char> balance;
    while (true) {
      if (pos_ >= s_.size()) fail("unexpected end of template inside a tag", line_);
      if (balance.empty()) {
        if (kind == TagKind::block &&
            (s_.compare(pos_, 2, "%}") == 0 || s_.compare(pos_, 3, "-%}") == 0 || s_.compare(pos_, 3, "+%}") == 0)) {
          const int line = line_;
          const bool newline = consumeBlockStyleEnd('%');
          tokens_.push_back({TokenType::blockEnd, "", 0, 0, line});
          return newline;
        }
        if (kind == TagKind::variable && (s_.compare(pos_, 2, "}}") == 0 || s_.compare(pos_, 3, "-}}") == 0)) {
          tokens_.push_back({TokenType::variableEnd, "", 0, 0, line_});
          if (s_[pos_] == '-') {
            pos_ += 3;
            return skipSpaceAfterMinus();
          }
          pos_ += 2;
          return false;
        }
      }
      const std::size_t space = spaceRun(s_, pos_);
      if (space > 0) {
        line_ += countLines(std::string_view(s_).substr(pos_, space));
        pos_ += space;
        continue;
      }
      if (number()) continue;
      if (name()) continue;
      if (stringLiteral()) continue;
      op(balance);
    }
  }

  bool isDigit(std::size_t i) const { return i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i])); }

  // Digits with single underscores between them; returns the end, or `i` when none.
  std::size_t digitRun(std::size_t i, int base = 10) const {
    auto ok = [&](std::size_t k) {
      if (k >= s_.size()) return false;
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[k])));
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
      return v < base;
    };
    if (!ok(i)) return i;
    std::size_t k = i + 1;
    while (true) {
      if (ok(k)) {
        ++k;
      } else if (k < s_.size() && s_[k] == '_' && ok(k + 1)) {
        k += 2;
      } else {
        return k;
      }
    }
  }

  static std::string withoutUnderscores(std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c != '_') out.push_back(c);
    }
    return out;
  }

  bool number() {
    if (!isDigit(pos_)) return false;
    if (pos_ > 0 && s_[pos_ - 1] == '.') {
      // After a dot only an integer (an item index) may follow.
    } else {
      // A float: digits, then a fraction and/or an exponent.
      std::size_t i = digitRun(pos_);
      std::size_t j = i;
      bool fraction = false;
      if (j < s_.size() && s_[j] == '.' && isDigit(j + 1)) {
        j = digitRun(j + 1);
        fraction = true;
      }
      bool exponent = false;
      if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
        if (isDigit(k)) {
          j = digitRun(k);
          exponent = true;
        }
      }
      if (fraction || exponent) {
        const std::string text = withoutUnderscores(std::string_view(s_).substr(pos_, j - pos_));
        tokens_.push_back({TokenType::floating, text, 0, std::strtod(text.c_str(), nullptr), line_});
        pos_ = j;
        return true;
      }
    }
    std::size_t end;
    int base = 10;
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && std::strchr("bBoOxX", s_[pos_ + 1]) && s_[pos_ + 1] != 0) {
      base = std::tolower(static_cast<unsigned char>(s_[pos_ + 1])) == 'b'   ? 2
             : std::tolower(static_cast<unsigned char>(s_[pos_ + 1])) == 'o' ? 8
                                                                             : 16;
      std::size_t k = pos_ + 2;
      if (k < s_.size() && s_[k] == '_') ++k;
      end = digitRun(k, base);
      if (end == k) fail("invalid integer literal", line_);
      const std::string digits = withoutUnderscores(std::string_view(s_).substr(pos_ + 2, end - pos_ - 2));
      push(digits, base, end);
      return true;
    }
    if (s_[pos_] == '0') {
      end = pos_ + 1;
      while (end + 1 < s_.size() && s_[end] == '_' && s_[end + 1] == '0') end += 2;
      while (end < s_.size() && s_[end] == '0') ++end;
      push("0", 10, end);
      return true;
    }
    end = digitRun(pos_);
    push(withoutUnderscores(std::string_view(s_).substr(pos_, end - pos_)), 10, end);
    return true;
  }

  void push(const std::string& digits, int base, std::size_t end) {
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    if (errno == ERANGE || value > static_cast<unsigned long long>(INT64_MAX)) {
      fail("integer literal too large", line_);
    }
    tokens_.push_back({TokenType::integer, digits, static_cast<int64_t>(value), 0, line_});
    pos_ = end;
  }

  bool name() {
    const auto first = static_cast<unsigned char>(s_[pos_]);
    if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
    std::size_t i = pos_ + 1;
    while (i < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (!(std::isalnum(c) || c == '_' || c >= 0x80)) break;
      ++i;
    }
    tokens_.push_back({TokenType::name, s_.substr(pos_, i - pos_), 0, 0, line_});
    pos_ = i;
    return true;
  }

  bool stringLiteral() {
    const char quote = s_[pos_];
    if (quote != '\'' && quote != '"') return false;
    std::size_t i = pos_ + 1;
    while (i < s_.size() && s_[i] != quote) {
      i += s_[i] == '\\' ? 2 : 1;
    }
    if (i >= s_.size()) fail("unterminated string", line_);
    const std::string_view body = std::string_view(s_).substr(pos_ + 1, i - pos_ - 1);
    tokens_.push_back({TokenType::string, unescape(body, line_), 0, 0, line_});
    line_ += countLines(body);
    pos_ = i + 1;
    return true;
  }

  void op(std::vector<char>& balance) {
    static constexpr std::string_view kTwo[] = {"//", "**", "==", "!=", ">=", "<="};
    for (std::string_view two : kTwo) {
      if (s_.compare(pos_, 2, two) == 0) {
        tokens_.push_back({TokenType::op, std::string(two), 0, 0, line_});
        pos_ += 2;
        return;
      }
    }
    const char c = s_[pos_];
    if (!std::strchr("+-/*%~[](){}><=.:|,;", c) || c == 0) {
      fail(std::string("unexpected character '") + c + "'", line_);
    }
    if (c == '(' || c == '[' || c == '{') balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    if (c == ')' || c == ']' || c == '}') {
      if (balance.empty()) fail(std::string("unexpected '") + c + "'", line_);
      if (balance.back() != c) fail(std::string("unexpected '") + c + "', expected '" + balance.back() + "'", line_);
      balance.pop_back();
    }
    tokens_.push_back({TokenType::op, std::string(1, c), 0, 0, line_});
    ++pos_;
  }

  std::string s_;
  LexerOptions options_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, const LexerOptions& options) {
  return Lexer(normalizeNewlines(source), options).run();
}

}  // namespace parlix::inference::tmpl
