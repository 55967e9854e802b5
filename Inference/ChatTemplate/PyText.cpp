// Python's string semantics on UTF-8 text, with ICU for Unicode properties and case.
#include "Inference/ChatTemplate/PyText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace parlix::inference::pytext {
namespace {

std::string icuToUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString icuFrom(std::u32string_view cps) {
  icu::UnicodeString s;
  for (char32_t c : cps) s.append(static_cast<UChar32>(c));
  return s;
}

std::string titleOf(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  return icuToUtf8(s);
}

std::string lowerOf(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  return icuToUtf8(s.toLower(icu::Locale::getRoot()));
}

bool isCased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

bool isPrintable(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool isLineBoundary(char32_t c) {
  switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

int64_t indexOfByteOffset(std::string_view text, std::size_t offset) {
  return length(text.substr(0, offset));
}

}  // namespace

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const int extra = b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : 0;
    char32_t cp = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra > 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if (ok && ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) appendUtf8(out, c);
  return out;
}

int64_t length(std::string_view utf8) {
  // Valid text: one code point per byte that is not a continuation byte.
  int64_t n = 0;
  bool ascii = true;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) ascii = false;
    if ((b & 0xC0) != 0x80) ++n;
  }
  return ascii ? static_cast<int64_t>(utf8.size()) : static_cast<int64_t>(decode(utf8).size());
}

bool isSpace(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string upper(std::string_view text) {
  return icuToUtf8(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
                       .toUpper(icu::Locale::getRoot()));
}

std::string lower(std::string_view text) {
  return icuToUtf8(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
                       .toLower(icu::Locale::getRoot()));
}

std::string title(std::string_view text) {
  std::string out;
  bool previousCased = false;
  for (char32_t c : decode(text)) {
    out += previousCased ? lowerOf(c) : titleOf(c);
    previousCased = isCased(c);
  }
  return out;
}

std::string capitalize(std::string_view text) {
  const std::u32string cps = decode(text);
  if (cps.empty()) return {};
  return titleOf(cps[0]) + icuToUtf8(icuFrom(std::u32string_view(cps).substr(1)).toLower(icu::Locale::getRoot()));
}

std::string strip(std::string_view text, const std::optional<std::string>& chars, bool left, bool right) {
  const std::u32string cps = decode(text);
  const std::u32string set = chars ? decode(*chars) : std::u32string();
  auto strippable = [&](char32_t c) { return chars ? set.find(c) != std::u32string::npos : isSpace(c); };
  std::size_t begin = 0, end = cps.size();
  if (left) {
    while (begin < end && strippable(cps[begin])) ++begin;
  }
  if (right) {
    while (end > begin && strippable(cps[end - 1])) --end;
  }
  return encode(std::u32string_view(cps).substr(begin, end - begin));
}

std::vector<std::string> split(std::string_view text, const std::optional<std::string>& sep, int64_t maxsplit,
                               bool fromRight) {
  std::vector<std::string> parts;
  if (maxsplit < 0) maxsplit = INT64_MAX;
  if (sep) {
    if (sep->empty()) throw std::invalid_argument("empty separator");
    if (!fromRight) {
      std::size_t start = 0;
      for (int64_t n = 0; n < maxsplit; ++n) {
        const auto at = text.find(*sep, start);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(start, at - start));
        start = at + sep->size();
      }
      parts.emplace_back(text.substr(start));
    } else {
      std::size_t end = text.size();
      for (int64_t n = 0; n < maxsplit; ++n) {
        if (end < sep->size()) break;
        const auto at = text.rfind(*sep, end - sep->size());
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(at + sep->size(), end - at - sep->size()));
        end = at;
      }
      parts.emplace_back(text.substr(0, end));
      std::reverse(parts.begin(), parts.end());
    }
    return parts;
  }
  const std::u32string cps = decode(text);
  const auto n = static_cast<int64_t>(cps.size());
  if (!fromRight) {
    int64_t i = 0;
    int64_t splits = 0;
    while (true) {
      while (i < n && isSpace(cps[i])) ++i;
      if (i >= n) break;
      if (splits >= maxsplit) {
        // The rest keeps its trailing white space.
        parts.push_back(encode(std::u32string_view(cps).substr(i)));
        break;
      }
      int64_t j = i;
      while (j < n && !isSpace(cps[j])) ++j;
      parts.push_back(encode(std::u32string_view(cps).substr(i, j - i)));
      ++splits;
      i = j;
    }
  } else {
    int64_t i = n;
    int64_t splits = 0;
    while (true) {
      while (i > 0 && isSpace(cps[i - 1])) --i;
      if (i <= 0) break;
      if (splits >= maxsplit) {
        parts.push_back(encode(std::u32string_view(cps).substr(0, i)));
        break;
      }
      int64_t j = i;
      while (j > 0 && !isSpace(cps[j - 1])) --j;
      parts.push_back(encode(std::u32string_view(cps).substr(j, i - j)));
      ++splits;
      i = j;
    }
    std::reverse(parts.begin(), parts.end());
  }
  return parts;
}

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
  const std::u32string cps = decode(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (!isLineBoundary(cps[i])) continue;
    std::size_t end = i + 1;
    if (cps[i] == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') end = i + 2;
    lines.push_back(encode(std::u32string_view(cps).substr(start, (keepends ? end : i) - start)));
    start = end;
    i = end - 1;
  }
  if (start < cps.size()) lines.push_back(encode(std::u32string_view(cps).substr(start)));
  return lines;
}

std::string replace(std::string_view text, std::string_view old, std::string_view replacement, int64_t count) {
  if (count < 0) count = INT64_MAX;
  std::string out;
  if (old.empty()) {
    const std::u32string cps = decode(text);
    int64_t done = 0;
    for (char32_t c : cps) {
      if (done < count) {
        out += replacement;
        ++done;
      }
      appendUtf8(out, c);
    }
    if (done < count) out += replacement;
    return out;
  }
  std::size_t start = 0;
  for (int64_t n = 0; n < count; ++n) {
    const auto at = text.find(old, start);
    if (at == std::string_view::npos) break;
    out += text.substr(start, at - start);
    out += replacement;
    start = at + old.size();
  }
  out += text.substr(start);
  return out;
}

int64_t find(std::string_view text, std::string_view sub, bool fromRight) {
  const auto at = fromRight ? text.rfind(sub) : text.find(sub);
  if (at == std::string_view::npos) return -1;
  return indexOfByteOffset(text, at);
}

int64_t count(std::string_view text, std::string_view sub) {
  if (sub.empty()) return length(text) + 1;
  int64_t n = 0;
  for (auto at = text.find(sub); at != std::string_view::npos; at = text.find(sub, at + sub.size())) ++n;
  return n;
}

std::string repr(std::string_view text) {
  const std::u32string cps = decode(text);
  const bool hasSingle = std::find(cps.begin(), cps.end(), U'\'') != cps.end();
  const bool hasDouble = std::find(cps.begin(), cps.end(), U'"') != cps.end();
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, quote);
  char buffer[16];
  for (char32_t c : cps) {
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
      out += buffer;
    } else if (c < 0x7F || isPrintable(c)) {
      appendUtf8(out, c);
    } else if (c <= 0xFF) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
      out += buffer;
    } else if (c <= 0xFFFF) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  out.push_back(quote);
  return out;
}

std::string floatRepr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // "-d.ddde±x": split sign, digits and exponent.
  std::size_t pos = 0;
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    pos = 1;
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(pos, e - pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int decpt = exponent + 1;
  std::string out = sign;
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      out += digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(decpt)) + "." + digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  std::snprintf(buffer, sizeof buffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + buffer;
}

bool allOf(std::string_view text, CharClass cls) {
  const std::u32string cps = decode(text);
  if (cps.empty()) return false;
  bool sawCased = false;
  for (char32_t c : cps) {
    const auto u = static_cast<UChar32>(c);
    switch (cls) {
      case CharClass::digit:
        if (u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_DECIMAL &&
            u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_DIGIT) {
          return false;
        }
        break;
      case CharClass::alpha:
        if (!u_isalpha(u)) return false;
        break;
      case CharClass::alnum:
        if (!u_isalpha(u) && u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
        break;
      case CharClass::space:
        if (!isSpace(c)) return false;
        break;
      case CharClass::upper:
      case CharClass::lower: {
        const bool isUpper = u_isUUppercase(u) || u_charType(u) == U_TITLECASE_LETTER;
        const bool isLower = u_isULowercase(u);
        if (cls == CharClass::upper ? isLower : (isUpper || u_charType(u) == U_TITLECASE_LETTER)) return false;
        sawCased = sawCased || (cls == CharClass::upper ? isUpper : isLower);
        break;
      }
    }
  }
  return cls == CharClass::upper || cls == CharClass::lower ? sawCased : true;
}

}  // namespace parlix::inference::pytext
