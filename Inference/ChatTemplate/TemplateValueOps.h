// What templates do with values: print them (str), show them (repr), serialise them as
// JSON, compare and combine them, each with Python's rules. Failures throw TemplateError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Inference/ChatTemplate/TemplateValue.h"

namespace parlix::inference::tmpl {

// Python's type name of a value ("str", "int", "list", "NoneType", ...).
std::string_view typeName(const TemplateValue& v);

// str(v) appended to out; undefined prints nothing. maxDepth bounds nested containers.
void appendStr(std::string& out, const TemplateValue& v, int maxDepth);
std::string str(const TemplateValue& v, int maxDepth);
void appendRepr(std::string& out, const TemplateValue& v, int maxDepth);

struct JsonOptions {
  bool ensureAscii = false;
  std::optional<std::string> indent;  // nullopt: one line
  std::optional<std::string> itemSeparator;
  std::optional<std::string> keySeparator;
  bool sortKeys = false;
};
// json.dumps(v, ...) as the chat-template tojson filter calls it.
std::string toJson(const TemplateValue& v, const JsonOptions& options, int maxDepth);

bool equals(const TemplateValue& a, const TemplateValue& b);
// Negative, zero or positive; throws for values Python cannot order.
int compare(const TemplateValue& a, const TemplateValue& b, std::string_view op);

enum class BinaryOp { add, sub, mul, div, floorDiv, mod, pow };
// maxBytes bounds the strings and lists an operation may build.
TemplateValue binary(BinaryOp op, const TemplateValue& a, const TemplateValue& b, std::size_t maxBytes);
TemplateValue negate(const TemplateValue& v);

// Throws the undefined error of an undefined value ("'x' is undefined").
[[noreturn]] void failUndefined(const TemplateValue& v);

}  // namespace parlix::inference::tmpl
