// Printing, JSON and the operators of template values, each as Python does it.
#include "Inference/ChatTemplate/TemplateValueOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Inference/ChatTemplate/PyText.h"
#include "Inference/ChatTemplate/TemplateError.h"
#include "Inference/ChatTemplate/TemplateRuntime.h"

namespace parlix::inference::tmpl {
namespace {

using Kind = TemplateValue::Kind;

[[noreturn]] void typeError(const std::string& message) { throw TemplateError("TypeError: " + message); }

void checkDepth(int depth) {
  if (depth < 0) throw TemplateLimitExceeded("template data nested too deeply");
}

void appendInt(std::string& out, int64_t v) { out += std::to_string(v); }

void appendSequence(std::string& out, const TemplateList& list, int maxDepth) {
  out.push_back(list.tuple ? '(' : '[');
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (i) out += ", ";
    appendRepr(out, list.items[i], maxDepth - 1);
  }
  if (list.tuple && list.items.size() == 1) out.push_back(',');
  out.push_back(list.tuple ? ')' : ']');
}

void appendDict(std::string& out, const TemplateDict& dict, int maxDepth) {
  out.push_back('{');
  for (std::size_t i = 0; i < dict.entries.size(); ++i) {
    if (i) out += ", ";
    appendRepr(out, dict.entries[i].first, maxDepth - 1);
    out += ": ";
    appendRepr(out, dict.entries[i].second, maxDepth - 1);
  }
  out.push_back('}');
}

void appendJsonString(std::string& out, std::string_view text, bool ensureAscii) {
  out.push_back('"');
  char buffer[16];
  auto escape16 = [&](unsigned v) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", v);
    out += buffer;
  };
  for (char32_t c : pytext::decode(text)) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20) {
      escape16(static_cast<unsigned>(c));
    } else if (ensureAscii && c > 0x7E && c != 0x7F) {
      if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        escape16(0xD800 | static_cast<unsigned>(v >> 10));
        escape16(0xDC00 | static_cast<unsigned>(v & 0x3FF));
      } else {
        escape16(static_cast<unsigned>(c));
      }
    } else {
      pytext::appendUtf8(out, c);
    }
  }
  out.push_back('"');
}

void appendJsonFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
  } else {
    out += pytext::floatRepr(v);
  }
}

struct JsonWriter {
  const JsonOptions& options;
  std::string itemSeparator;
  std::string keySeparator;
  std::string out;

  void newline(int level) {
    out.push_back('\n');
    for (int i = 0; i < level; ++i) out += *options.indent;
  }

  std::string keyText(const TemplateValue& key) {
    switch (key.kind()) {
      case Kind::string: return key.string();
      case Kind::boolean: return key.boolean() ? "true" : "false";
      case Kind::integer: return std::to_string(key.integer());
      case Kind::floating: {
        std::string s;
        appendJsonFloat(s, key.number());
        return s;
      }
      case Kind::none: return "null";
      default: typeError("keys must be str, int, float, bool or None, not " + std::string(typeName(key)));
    }
  }

  void write(const TemplateValue& v, int level, int maxDepth) {
    checkDepth(maxDepth);
    switch (v.kind()) {
      case Kind::none: out += "null"; return;
      case Kind::boolean: out += v.boolean() ? "true" : "false"; return;
      case Kind::integer: appendInt(out, v.integer()); return;
      case Kind::floating: appendJsonFloat(out, v.number()); return;
      case Kind::string: appendJsonString(out, v.string(), options.ensureAscii); return;
      case Kind::list: {
        const auto& items = v.listValue().items;
        if (items.empty()) {
          out += "[]";
          return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out += itemSeparator;
          if (options.indent) newline(level + 1);
          write(items[i], level + 1, maxDepth - 1);
        }
        if (options.indent) newline(level);
        out.push_back(']');
        return;
      }
      case Kind::dict: {
        std::vector<const std::pair<TemplateValue, TemplateValue>*> entries;
        for (const auto& e : v.dictValue().entries) entries.push_back(&e);
        std::vector<std::string> keys;
        for (const auto* e : entries) keys.push_back(keyText(e->first));
        std::vector<std::size_t> order(entries.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (options.sortKeys) {
          std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        }
        if (entries.empty()) {
          out += "{}";
          return;
        }
        out.push_back('{');
        for (std::size_t n = 0; n < order.size(); ++n) {
          if (n) out += itemSeparator;
          if (options.indent) newline(level + 1);
          appendJsonString(out, keys[order[n]], options.ensureAscii);
          out += keySeparator;
          write(entries[order[n]]->second, level + 1, maxDepth - 1);
        }
        if (options.indent) newline(level);
        out.push_back('}');
        return;
      }
      default:
        typeError("Object of type " + std::string(typeName(v)) + " is not JSON serializable");
    }
  }
};

int64_t checkedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw TemplateError("integer overflow");
  return r;
}
int64_t checkedSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw TemplateError("integer overflow");
  return r;
}
int64_t checkedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw TemplateError("integer overflow");
  return r;
}

// Python's float divmod.
std::pair<double, double> floatDivmod(double a, double b) {
  if (b == 0) throw TemplateError("ZeroDivisionError: float divmod()");
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0) {
    if ((b < 0) != (mod < 0)) {
      mod += b;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, b);
  }
  double floordiv;
  if (div != 0) {
    floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, a / b);
  }
  return {floordiv, mod};
}

std::string binaryTypeError(std::string_view op, const TemplateValue& a, const TemplateValue& b) {
  return "unsupported operand type(s) for " + std::string(op) + ": '" + std::string(typeName(a)) + "' and '" +
         std::string(typeName(b)) + "'";
}

TemplateValue repeat(const TemplateValue& seq, int64_t times, std::size_t maxBytes) {
  if (times < 0) times = 0;
  if (seq.isString()) {
    const std::string& s = seq.string();
    if (!s.empty() && static_cast<uint64_t>(times) > maxBytes / s.size()) {
      throw TemplateLimitExceeded("template value larger than " + std::to_string(maxBytes) + " bytes");
    }
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(times));
    for (int64_t i = 0; i < times; ++i) out += s;
    return TemplateValue(std::move(out));
  }
  const auto& list = seq.listValue();
  if (!list.items.empty() && static_cast<uint64_t>(times) > maxBytes / (list.items.size() * sizeof(TemplateValue))) {
    throw TemplateLimitExceeded("template value larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::vector<TemplateValue> items;
  for (int64_t i = 0; i < times; ++i) items.insert(items.end(), list.items.begin(), list.items.end());
  return TemplateValue::list(std::move(items), list.tuple);
}

}  // namespace

std::string_view typeName(const TemplateValue& v) {
  switch (v.kind()) {
    case Kind::undefined: return "Undefined";
    case Kind::none: return "NoneType";
    case Kind::boolean: return "bool";
    case Kind::integer: return "int";
    case Kind::floating: return "float";
    case Kind::string: return "str";
    case Kind::list: return v.listValue().tuple ? "tuple" : "list";
    case Kind::dict: return "dict";
    case Kind::nameSpace: return "Namespace";
    case Kind::callable: return "function";
    case Kind::loop: return "LoopContext";
  }
  return "object";
}

void failUndefined(const TemplateValue& v) {
  const auto& u = v.undefined();
  if (u.name.empty()) throw TemplateError("UndefinedError: value is undefined");
  if (u.attribute) throw TemplateError("UndefinedError: no attribute or item '" + std::string(u.name) + "'");
  throw TemplateError("UndefinedError: '" + std::string(u.name) + "' is undefined");
}

void appendStr(std::string& out, const TemplateValue& v, int maxDepth) {
  switch (v.kind()) {
    case Kind::undefined: return;
    case Kind::string: out += v.string(); return;
    case Kind::nameSpace:
      out += "<Namespace ";
      appendDict(out, v.dictValue(), maxDepth);
      out += ">";
      return;
    default: appendRepr(out, v, maxDepth);
  }
}

std::string str(const TemplateValue& v, int maxDepth) {
  if (v.isString()) return v.string();
  std::string out;
  appendStr(out, v, maxDepth);
  return out;
}

void appendRepr(std::string& out, const TemplateValue& v, int maxDepth) {
  checkDepth(maxDepth);
  switch (v.kind()) {
    case Kind::undefined: out += "Undefined"; return;
    case Kind::none: out += "None"; return;
    case Kind::boolean: out += v.boolean() ? "True" : "False"; return;
    case Kind::integer: appendInt(out, v.integer()); return;
    case Kind::floating: out += pytext::floatRepr(v.number()); return;
    case Kind::string: out += pytext::repr(v.string()); return;
    case Kind::list: appendSequence(out, v.listValue(), maxDepth); return;
    case Kind::dict: appendDict(out, v.dictValue(), maxDepth); return;
    case Kind::nameSpace: appendStr(out, v, maxDepth); return;
    case Kind::callable: out += "<function " + std::string(v.callableValue().name()) + ">"; return;
    case Kind::loop: {
      const auto& loop = v.loopValue();
      out += "<LoopContext " + std::to_string(loop.index0 + 1) + "/" +
             std::to_string(loop.items ? loop.items->size() : 0) + ">";
      return;
    }
  }
}

std::string toJson(const TemplateValue& v, const JsonOptions& options, int maxDepth) {
  JsonWriter writer{options, options.itemSeparator.value_or(options.indent ? "," : ", "),
                    options.keySeparator.value_or(": "), {}};
  writer.write(v, 0, maxDepth);
  return std::move(writer.out);
}

bool equals(const TemplateValue& a, const TemplateValue& b) {
  if (a.isNumber() && b.isNumber()) {
    if (a.kind() != Kind::floating && b.kind() != Kind::floating) return a.integer() == b.integer();
    return a.number() == b.number();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::undefined:
    case Kind::none:
      return true;
    case Kind::string:
      return a.string() == b.string();
    case Kind::list: {
      const auto& x = a.listValue();
      const auto& y = b.listValue();
      if (x.tuple != y.tuple || x.items.size() != y.items.size()) return false;
      for (std::size_t i = 0; i < x.items.size(); ++i) {
        if (!equals(x.items[i], y.items[i])) return false;
      }
      return true;
    }
    case Kind::dict: {
      const auto& x = a.dictValue();
      const auto& y = b.dictValue();
      if (x.entries.size() != y.entries.size()) return false;
      for (const auto& [key, value] : x.entries) {
        const TemplateValue* other = y.find(key);
        if (!other || !equals(value, *other)) return false;
      }
      return true;
    }
    case Kind::nameSpace:
      return &a.nameSpaceValue() == &b.nameSpaceValue();
    case Kind::callable:
      return &a.callableValue() == &b.callableValue();
    case Kind::loop:
      return &a.loopValue() == &b.loopValue();
    default:
      return false;
  }
}

int compare(const TemplateValue& a, const TemplateValue& b, std::string_view op) {
  if (a.isUndefined()) failUndefined(a);
  if (b.isUndefined()) failUndefined(b);
  if (a.isNumber() && b.isNumber()) {
    if (a.kind() != Kind::floating && b.kind() != Kind::floating) {
      return a.integer() < b.integer() ? -1 : a.integer() > b.integer() ? 1 : 0;
    }
    const double x = a.number(), y = b.number();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.isString() && b.isString()) {
    const int c = a.string().compare(b.string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.kind() == Kind::list && b.kind() == Kind::list && a.listValue().tuple == b.listValue().tuple) {
    const auto& x = a.listValue().items;
    const auto& y = b.listValue().items;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (!equals(x[i], y[i])) return compare(x[i], y[i], op);
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  typeError("'" + std::string(op) + "' not supported between instances of '" + std::string(typeName(a)) + "' and '" +
            std::string(typeName(b)) + "'");
}

TemplateValue negate(const TemplateValue& v) {
  if (v.isUndefined()) failUndefined(v);
  if (v.kind() == Kind::floating) return -v.number();
  if (v.isIntegral()) return checkedSub(0, v.integer());
  typeError("bad operand type for unary -: '" + std::string(typeName(v)) + "'");
}

TemplateValue binary(BinaryOp op, const TemplateValue& a, const TemplateValue& b, std::size_t maxBytes) {
  if (a.isUndefined()) failUndefined(a);
  if (b.isUndefined()) failUndefined(b);
  const bool numbers = a.isNumber() && b.isNumber();
  const bool integers = numbers && a.kind() != Kind::floating && b.kind() != Kind::floating;
  switch (op) {
    case BinaryOp::add:
      if (integers) return checkedAdd(a.integer(), b.integer());
      if (numbers) return a.number() + b.number();
      if (a.isString() && b.isString()) {
        if (a.string().size() + b.string().size() > maxBytes) {
          throw TemplateLimitExceeded("template value larger than " + std::to_string(maxBytes) + " bytes");
        }
        return TemplateValue(a.string() + b.string());
      }
      if (a.kind() == Kind::list && b.kind() == Kind::list && a.listValue().tuple == b.listValue().tuple) {
        std::vector<TemplateValue> items = a.listValue().items;
        items.insert(items.end(), b.listValue().items.begin(), b.listValue().items.end());
        return TemplateValue::list(std::move(items), a.listValue().tuple);
      }
      if (a.isString()) typeError("can only concatenate str (not \"" + std::string(typeName(b)) + "\") to str");
      typeError(binaryTypeError("+", a, b));
    case BinaryOp::sub:
      if (integers) return checkedSub(a.integer(), b.integer());
      if (numbers) return a.number() - b.number();
      typeError(binaryTypeError("-", a, b));
    case BinaryOp::mul:
      if (integers) return checkedMul(a.integer(), b.integer());
      if (numbers) return a.number() * b.number();
      if ((a.isString() || a.kind() == Kind::list) && b.isIntegral()) return repeat(a, b.integer(), maxBytes);
      if ((b.isString() || b.kind() == Kind::list) && a.isIntegral()) return repeat(b, a.integer(), maxBytes);
      typeError(binaryTypeError("*", a, b));
    case BinaryOp::div:
      if (!numbers) typeError(binaryTypeError("/", a, b));
      if (b.number() == 0) throw TemplateError("ZeroDivisionError: division by zero");
      return a.number() / b.number();
    case BinaryOp::floorDiv:
    case BinaryOp::mod: {
      if (a.isString() && op == BinaryOp::mod) throw TemplateError("string formatting with % is not supported");
      if (!numbers) typeError(binaryTypeError(op == BinaryOp::mod ? "%" : "//", a, b));
      if (integers) {
        const int64_t x = a.integer(), y = b.integer();
        if (y == 0) throw TemplateError("ZeroDivisionError: integer division or modulo by zero");
        if (x == std::numeric_limits<int64_t>::min() && y == -1) throw TemplateError("integer overflow");
        int64_t q = x / y, r = x % y;
        if (r != 0 && ((r < 0) != (y < 0))) {
          r += y;
          q -= 1;
        }
        return op == BinaryOp::mod ? r : q;
      }
      const auto [q, r] = floatDivmod(a.number(), b.number());
      return op == BinaryOp::mod ? r : q;
    }
    case BinaryOp::pow: {
      if (!numbers) typeError(binaryTypeError("** or pow()", a, b));
      if (integers && b.integer() >= 0) {
        int64_t result = 1, base = a.integer();
        for (int64_t e = b.integer(); e > 0; e >>= 1) {
          if (e & 1) result = checkedMul(result, base);
          if (e > 1) base = checkedMul(base, base);
        }
        return result;
      }
      if (a.number() == 0 && b.number() < 0) {
        throw TemplateError("ZeroDivisionError: 0.0 cannot be raised to a negative power");
      }
      return std::pow(a.number(), b.number());
    }
  }
  typeError("unsupported operator");
}

}  // namespace parlix::inference::tmpl
