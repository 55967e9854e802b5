// Text operations with the meaning Python gives them, for the template engine: strings are
// sequences of code points, white space is Python's, and printed numbers and strings look
// as Python prints them. Strings are UTF-8; ill-formed bytes read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::inference::pytext {

std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view codePoints);
void appendUtf8(std::string& out, char32_t cp);
// Code points in the text.
int64_t length(std::string_view utf8);

// str.isspace() of one code point.
bool isSpace(char32_t cp);

std::string upper(std::string_view text);
std::string lower(std::string_view text);
std::string title(std::string_view text);
std::string capitalize(std::string_view text);

// str.strip/lstrip/rstrip; chars nullopt strips white space.
std::string strip(std::string_view text, const std::optional<std::string>& chars, bool left, bool right);
// str.split(sep, maxsplit) and str.rsplit; sep nullopt splits at runs of white space.
// Throws std::invalid_argument for an empty separator.
std::vector<std::string> split(std::string_view text, const std::optional<std::string>& sep, int64_t maxsplit,
                               bool fromRight);
std::vector<std::string> splitlines(std::string_view text, bool keepends);
std::string replace(std::string_view text, std::string_view old, std::string_view replacement, int64_t count);
// Code point index of the first (or last) occurrence; -1 when absent.
int64_t find(std::string_view text, std::string_view sub, bool fromRight);
int64_t count(std::string_view text, std::string_view sub);

// repr() of a string: quoted, with Python's escapes.
std::string repr(std::string_view text);
// repr() of a float: the shortest text that reads back as the same number.
std::string floatRepr(double value);

enum class CharClass { digit, alpha, alnum, upper, lower, space };
// str.isdigit() and the like.
bool allOf(std::string_view text, CharClass cls);

}  // namespace parlix::inference::pytext
