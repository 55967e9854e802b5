// Filters, tests, methods, attribute and item access, iteration and global functions.
#include "Inference/ChatTemplate/TemplateBuiltins.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "Inference/ChatTemplate/PyText.h"
#include "Inference/ChatTemplate/TemplateAst.h"
#include "Inference/ChatTemplate/TemplateError.h"
#include "Inference/ChatTemplate/TemplateValueOps.h"

namespace parlix::inference::tmpl {
namespace {

using Kind = TemplateValue::Kind;
using Items = std::vector<TemplateValue>;

constexpr int64_t kMaxRange = 100000;

[[noreturn]] void typeError(const std::string& message) { throw TemplateError("TypeError: " + message); }
[[noreturn]] void valueError(const std::string& message) { throw TemplateError("ValueError: " + message); }

const TemplateValue& arg(const CallArgs& args, std::size_t index, std::string_view name, const TemplateValue& fallback) {
  const TemplateValue* v = args.get(index, name);
  return v ? *v : fallback;
}

const TemplateValue kUndefined{};
const TemplateValue kNone = TemplateValue::none();
const TemplateValue kFalse{false};

std::string requireString(const TemplateValue& v, std::string_view what) {
  if (v.isString()) return v.string();
  if (v.isUndefined()) failUndefined(v);
  typeError(std::string(what) + " must be str, not " + std::string(typeName(v)));
}

int64_t requireInt(const TemplateValue& v, std::string_view what) {
  if (v.isIntegral()) return v.integer();
  if (v.isUndefined()) failUndefined(v);
  typeError(std::string(what) + " must be an integer, not " + std::string(typeName(v)));
}

std::optional<std::string> optionalString(const TemplateValue* v, std::string_view what) {
  if (!v || v->isNone()) return std::nullopt;
  return requireString(*v, what);
}

TemplateValue stringList(std::vector<std::string> parts) {
  Items items;
  items.reserve(parts.size());
  for (auto& p : parts) items.emplace_back(std::move(p));
  return TemplateValue::list(std::move(items));
}

int64_t len(const TemplateValue& v) {
  switch (v.kind()) {
    case Kind::undefined: return 0;
    case Kind::string: return pytext::length(v.string());
    case Kind::list: return static_cast<int64_t>(v.listValue().items.size());
    case Kind::dict: return static_cast<int64_t>(v.dictValue().entries.size());
    default: typeError("object of type '" + std::string(typeName(v)) + "' has no len()");
  }
}

// An attribute path such as "a.b" or "0", looked up item by item, as filters take it.
TemplateValue attributeOf(Runtime& rt, const TemplateValue& obj, const TemplateValue& attribute) {
  if (!attribute.isString()) return getItem(rt, obj, attribute);
  TemplateValue current = obj;
  std::string_view path = attribute.string();
  while (true) {
    const auto dot = path.find('.');
    const std::string part(path.substr(0, dot));
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    current = digits ? getItem(rt, current, TemplateValue(static_cast<int64_t>(std::stoll(part))))
                     : getItem(rt, current, TemplateValue(part));
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

TemplateValue sortKey(const TemplateValue& v, bool caseSensitive) {
  if (!caseSensitive && v.isString()) return TemplateValue(pytext::lower(v.string()));
  return v;
}

// Python's round() of a double to `digits` places: correctly rounded, halves to even.
double pyRound(double value, int64_t digits) {
  if (!std::isfinite(value)) return value;
  if (digits > 300) return value;
  if (digits < -300) return 0.0 * value;
  if (digits >= 0) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(digits), value);
    return std::strtod(buffer, nullptr);
  }
  const double scale = std::pow(10.0, static_cast<double>(-digits));
  return std::nearbyint(value / scale) * scale;
}

// ---- Tests ----

bool testDefined(Runtime&, const TemplateValue& v, const CallArgs&) { return !v.isUndefined(); }
bool testUndefined(Runtime&, const TemplateValue& v, const CallArgs&) { return v.isUndefined(); }
bool testNone(Runtime&, const TemplateValue& v, const CallArgs&) { return v.isNone(); }
bool testString(Runtime&, const TemplateValue& v, const CallArgs&) { return v.isString(); }
bool testNumber(Runtime&, const TemplateValue& v, const CallArgs&) { return v.isNumber(); }
bool testInteger(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::integer; }
bool testFloat(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::floating; }
bool testBoolean(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::boolean; }
bool testTrue(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::boolean && v.boolean(); }
bool testFalse(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::boolean && !v.boolean(); }
bool testMapping(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::dict; }
bool testIterable(Runtime&, const TemplateValue& v, const CallArgs&) {
  return v.isUndefined() || v.isString() || v.kind() == Kind::list || v.kind() == Kind::dict;
}
bool testSequence(Runtime&, const TemplateValue& v, const CallArgs&) {
  return v.isString() || v.kind() == Kind::list || v.kind() == Kind::dict;
}
bool testCallable(Runtime&, const TemplateValue& v, const CallArgs&) { return v.kind() == Kind::callable; }
bool testOdd(Runtime&, const TemplateValue& v, const CallArgs&) { return requireInt(v, "value") % 2 != 0; }
bool testEven(Runtime&, const TemplateValue& v, const CallArgs&) { return requireInt(v, "value") % 2 == 0; }
bool testDivisibleBy(Runtime&, const TemplateValue& v, const CallArgs& args) {
  const int64_t d = requireInt(arg(args, 0, "num", kUndefined), "num");
  if (d == 0) throw TemplateError("ZeroDivisionError: integer division or modulo by zero");
  return requireInt(v, "value") % d == 0;
}
bool testLower(Runtime&, const TemplateValue& v, const CallArgs&) {
  return v.isString() && pytext::allOf(v.string(), pytext::CharClass::lower);
}
bool testUpper(Runtime&, const TemplateValue& v, const CallArgs&) {
  return v.isString() && pytext::allOf(v.string(), pytext::CharClass::upper);
}
bool testIn(Runtime&, const TemplateValue& v, const CallArgs& args) {
  return contains(arg(args, 0, "seq", kUndefined), v);
}
bool testEq(Runtime&, const TemplateValue& v, const CallArgs& args) { return equals(v, arg(args, 0, "other", kUndefined)); }
bool testNe(Runtime&, const TemplateValue& v, const CallArgs& args) { return !equals(v, arg(args, 0, "other", kUndefined)); }
bool testLt(Runtime&, const TemplateValue& v, const CallArgs& args) { return compare(v, arg(args, 0, "other", kUndefined), "<") < 0; }
bool testLe(Runtime&, const TemplateValue& v, const CallArgs& args) { return compare(v, arg(args, 0, "other", kUndefined), "<=") <= 0; }
bool testGt(Runtime&, const TemplateValue& v, const CallArgs& args) { return compare(v, arg(args, 0, "other", kUndefined), ">") > 0; }
bool testGe(Runtime&, const TemplateValue& v, const CallArgs& args) { return compare(v, arg(args, 0, "other", kUndefined), ">=") >= 0; }
bool testSameAs(Runtime&, const TemplateValue& v, const CallArgs& args) {
  const TemplateValue& other = arg(args, 0, "other", kUndefined);
  if (v.kind() != other.kind()) return false;
  switch (v.kind()) {
    case Kind::none:
    case Kind::undefined: return true;
    case Kind::boolean: return v.boolean() == other.boolean();
    case Kind::integer:
    case Kind::floating:
    case Kind::string: return equals(v, other);
    default: return equals(v, other);
  }
}

const std::unordered_map<std::string_view, TestFn>& tests() {
  static const std::unordered_map<std::string_view, TestFn> table = {
      {"defined", testDefined},   {"undefined", testUndefined}, {"none", testNone},
      {"string", testString},     {"number", testNumber},       {"integer", testInteger},
      {"float", testFloat},       {"boolean", testBoolean},     {"true", testTrue},
      {"false", testFalse},       {"mapping", testMapping},     {"iterable", testIterable},
      {"sequence", testSequence}, {"callable", testCallable},   {"odd", testOdd},
      {"even", testEven},         {"divisibleby", testDivisibleBy}, {"lower", testLower},
      {"upper", testUpper},       {"in", testIn},               {"eq", testEq},
      {"equalto", testEq},        {"==", testEq},               {"ne", testNe},
      {"!=", testNe},             {"lt", testLt},               {"lessthan", testLt},
      {"<", testLt},              {"le", testLe},               {"<=", testLe},
      {"gt", testGt},             {"greaterthan", testGt},      {">", testGt},
      {"ge", testGe},             {">=", testGe},               {"sameas", testSameAs},
  };
  return table;
}

// select/reject and their attribute forms: the test named by the first argument after
// the attribute, with the rest as its arguments; without a name, truth.
TemplateValue selectOrReject(Runtime& rt, const TemplateValue& seq, const CallArgs& args, bool byAttribute, bool keep) {
  std::size_t next = 0;
  TemplateValue attribute;
  if (byAttribute) {
    if (args.positional.empty()) typeError("selectattr needs an attribute");
    attribute = args.positional[next++];
  }
  TestFn test = nullptr;
  CallArgs testArgs;
  if (next < args.positional.size()) {
    const std::string name = requireString(args.positional[next++], "test name");
    test = findTest(name);
    if (!test) throw TemplateError("no test named '" + name + "'");
    testArgs.positional.assign(args.positional.begin() + static_cast<std::ptrdiff_t>(next), args.positional.end());
    testArgs.keyword = args.keyword;
  }
  Items out;
  const auto walked = iterate(seq);
  for (const auto& item : *walked) {
    rt.step();
    const TemplateValue subject = byAttribute ? attributeOf(rt, item, attribute) : item;
    const bool passed = test ? test(rt, subject, testArgs) : subject.truthy();
    if (passed == keep) out.push_back(item);
  }
  return TemplateValue::list(std::move(out));
}

// ---- Filters ----

TemplateValue filterLength(Runtime&, const TemplateValue& v, const CallArgs&) { return len(v); }

TemplateValue filterDefault(Runtime&, const TemplateValue& v, const CallArgs& args) {
  static const TemplateValue kEmpty{std::string()};
  const bool boolean = arg(args, 1, "boolean", kFalse).truthy();
  if (v.isUndefined() || (boolean && !v.truthy())) return arg(args, 0, "default_value", kEmpty);
  return v;
}

TemplateValue filterTrim(Runtime&, const TemplateValue& v, const CallArgs& args) {
  return pytext::strip(str(v, 64), optionalString(args.get(0, "chars"), "chars"), true, true);
}

TemplateValue filterUpper(Runtime&, const TemplateValue& v, const CallArgs&) { return pytext::upper(str(v, 64)); }
TemplateValue filterLower(Runtime&, const TemplateValue& v, const CallArgs&) { return pytext::lower(str(v, 64)); }
TemplateValue filterTitle(Runtime&, const TemplateValue& v, const CallArgs&) { return pytext::title(str(v, 64)); }
TemplateValue filterCapitalize(Runtime&, const TemplateValue& v, const CallArgs&) {
  return pytext::capitalize(str(v, 64));
}

TemplateValue filterString(Runtime& rt, const TemplateValue& v, const CallArgs&) {
  return v.isString() ? v : TemplateValue(str(v, rt.limits().maxDepth));
}
TemplateValue filterSafe(Runtime&, const TemplateValue& v, const CallArgs&) { return v; }

TemplateValue filterToJson(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  JsonOptions options;
  options.ensureAscii = arg(args, 0, "ensure_ascii", kFalse).truthy();
  if (const TemplateValue* indent = args.get(1, "indent"); indent && !indent->isNone()) {
    options.indent = indent->isString() ? indent->string() : std::string(std::max<int64_t>(0, requireInt(*indent, "indent")), ' ');
  }
  if (const TemplateValue* separators = args.get(2, "separators"); separators && !separators->isNone()) {
    const auto items = iterate(*separators);
    if (items->size() != 2) valueError("separators must be a pair");
    options.itemSeparator = requireString((*items)[0], "separator");
    options.keySeparator = requireString((*items)[1], "separator");
  }
  options.sortKeys = arg(args, 3, "sort_keys", kFalse).truthy();
  std::string text = toJson(v, options, rt.limits().maxDepth);
  rt.checkSize(text.size());
  return TemplateValue(std::move(text));
}

TemplateValue filterFirst(Runtime&, const TemplateValue& v, const CallArgs&) {
  const auto items = iterate(v);
  return items->empty() ? TemplateValue() : items->front();
}
TemplateValue filterLast(Runtime&, const TemplateValue& v, const CallArgs&) {
  const auto items = iterate(v);
  return items->empty() ? TemplateValue() : items->back();
}
TemplateValue filterList(Runtime&, const TemplateValue& v, const CallArgs&) { return TemplateValue::list(*iterate(v)); }

TemplateValue filterJoin(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  static const TemplateValue kEmpty{std::string()};
  const std::string separator = str(arg(args, 0, "d", kEmpty), 8);
  const TemplateValue* attribute = args.get(1, "attribute");
  std::string out;
  bool first = true;
  const auto walked = iterate(v);
  for (const auto& item : *walked) {
    if (!first) out += separator;
    first = false;
    appendStr(out, attribute && !attribute->isNone() ? attributeOf(rt, item, *attribute) : item, rt.limits().maxDepth);
    rt.checkSize(out.size());
  }
  return TemplateValue(std::move(out));
}

TemplateValue filterReplace(Runtime&, const TemplateValue& v, const CallArgs& args) {
  const std::string old = requireString(arg(args, 0, "old", kUndefined), "old");
  const std::string replacement = requireString(arg(args, 1, "new", kUndefined), "new");
  const TemplateValue* count = args.get(2, "count");
  return pytext::replace(str(v, 64), old, replacement, count && !count->isNone() ? requireInt(*count, "count") : -1);
}

TemplateValue filterReverse(Runtime&, const TemplateValue& v, const CallArgs&) {
  if (v.isString()) {
    std::u32string cps = pytext::decode(v.string());
    std::reverse(cps.begin(), cps.end());
    return pytext::encode(cps);
  }
  Items items = *iterate(v);
  std::reverse(items.begin(), items.end());
  return TemplateValue::list(std::move(items));
}

TemplateValue filterItems(Runtime&, const TemplateValue& v, const CallArgs&) {
  Items out;
  if (v.isUndefined()) return TemplateValue::list({});
  if (v.kind() != Kind::dict) typeError("can only get items from a mapping");
  for (const auto& [key, value] : v.dictValue().entries) out.push_back(TemplateValue::list({key, value}, true));
  return TemplateValue::list(std::move(out));
}

TemplateValue filterInt(Runtime&, const TemplateValue& v, const CallArgs& args) {
  static const TemplateValue kZero{int64_t{0}};
  const TemplateValue& fallback = arg(args, 0, "default", kZero);
  const int base = static_cast<int>(arg(args, 1, "base", TemplateValue(int64_t{10})).integer());
  if (v.isUndefined()) failUndefined(v);
  if (v.isIntegral()) return v.integer();
  if (v.kind() == Kind::floating) {
    const double f = v.number();
    if (!std::isfinite(f) || std::abs(f) >= 9.2e18) return fallback;
    return static_cast<int64_t>(f);
  }
  if (v.isString()) {
    const std::string text(pytext::strip(v.string(), std::nullopt, true, true));
    std::string digits;
    for (char c : text) {
      if (c != '_') digits.push_back(c);
    }
    if (!digits.empty()) {
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(digits.c_str(), &end, base);
      if (errno == 0 && end == digits.c_str() + digits.size()) return static_cast<int64_t>(n);
      errno = 0;
      const double f = std::strtod(digits.c_str(), &end);
      if (errno == 0 && end == digits.c_str() + digits.size() && std::isfinite(f) && std::abs(f) < 9.2e18) {
        return static_cast<int64_t>(f);
      }
    }
  }
  return fallback;
}

TemplateValue filterFloat(Runtime&, const TemplateValue& v, const CallArgs& args) {
  static const TemplateValue kZero{0.0};
  const TemplateValue& fallback = arg(args, 0, "default", kZero);
  if (v.isUndefined()) failUndefined(v);
  if (v.isNumber()) return v.number();
  if (v.isString()) {
    const std::string text(pytext::strip(v.string(), std::nullopt, true, true));
    char* end = nullptr;
    errno = 0;
    const double f = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size() && errno != ERANGE) return f;
  }
  return fallback;
}

TemplateValue filterAbs(Runtime&, const TemplateValue& v, const CallArgs&) {
  if (v.isUndefined()) failUndefined(v);
  if (v.kind() == Kind::floating) return std::abs(v.number());
  if (v.isIntegral()) {
    if (v.integer() == std::numeric_limits<int64_t>::min()) throw TemplateError("integer overflow");
    return std::abs(v.integer());
  }
  typeError("bad operand type for abs(): '" + std::string(typeName(v)) + "'");
}

TemplateValue filterRound(Runtime&, const TemplateValue& v, const CallArgs& args) {
  const int64_t precision = requireInt(arg(args, 0, "precision", TemplateValue(int64_t{0})), "precision");
  const std::string method = requireString(arg(args, 1, "method", TemplateValue("common")), "method");
  const double x = v.number();
  const double scale = std::pow(10.0, static_cast<double>(precision));
  if (method == "common") return pyRound(x, precision);
  if (method == "ceil") return std::ceil(x * scale) / scale;
  if (method == "floor") return std::floor(x * scale) / scale;
  throw TemplateError("method must be common, ceil or floor");
}

TemplateValue filterSort(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  const bool reverse = arg(args, 0, "reverse", kFalse).truthy();
  const bool caseSensitive = arg(args, 1, "case_sensitive", kFalse).truthy();
  const TemplateValue* attribute = args.get(2, "attribute");
  Items items = *iterate(v);
  std::vector<TemplateValue> keys;
  keys.reserve(items.size());
  for (const auto& item : items) {
    keys.push_back(sortKey(attribute && !attribute->isNone() ? attributeOf(rt, item, *attribute) : item, caseSensitive));
  }
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return reverse ? compare(keys[b], keys[a], "<") < 0 : compare(keys[a], keys[b], "<") < 0;
  });
  Items out;
  for (std::size_t i : order) out.push_back(items[i]);
  return TemplateValue::list(std::move(out));
}

TemplateValue filterUnique(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  const bool caseSensitive = arg(args, 0, "case_sensitive", kFalse).truthy();
  const TemplateValue* attribute = args.get(1, "attribute");
  Items out, seen;
  const auto walked = iterate(v);
  for (const auto& item : *walked) {
    const TemplateValue key =
        sortKey(attribute && !attribute->isNone() ? attributeOf(rt, item, *attribute) : item, caseSensitive);
    if (std::none_of(seen.begin(), seen.end(), [&](const TemplateValue& s) { return equals(s, key); })) {
      seen.push_back(key);
      out.push_back(item);
    }
  }
  return TemplateValue::list(std::move(out));
}

TemplateValue minOrMax(Runtime& rt, const TemplateValue& v, const CallArgs& args, bool max) {
  const bool caseSensitive = arg(args, 0, "case_sensitive", kFalse).truthy();
  const TemplateValue* attribute = args.get(1, "attribute");
  const auto items = iterate(v);
  if (items->empty()) return TemplateValue();
  std::size_t best = 0;
  TemplateValue bestKey;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const TemplateValue key = sortKey(
        attribute && !attribute->isNone() ? attributeOf(rt, (*items)[i], *attribute) : (*items)[i], caseSensitive);
    if (i == 0 || (max ? compare(key, bestKey, ">") > 0 : compare(key, bestKey, "<") < 0)) {
      best = i;
      bestKey = key;
    }
  }
  return (*items)[best];
}
TemplateValue filterMin(Runtime& rt, const TemplateValue& v, const CallArgs& args) { return minOrMax(rt, v, args, false); }
TemplateValue filterMax(Runtime& rt, const TemplateValue& v, const CallArgs& args) { return minOrMax(rt, v, args, true); }

TemplateValue filterSum(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  const TemplateValue* attribute = args.get(0, "attribute");
  TemplateValue total = arg(args, 1, "start", TemplateValue(int64_t{0}));
  const auto walked = iterate(v);
  for (const auto& item : *walked) {
    total = binary(BinaryOp::add, total, attribute && !attribute->isNone() ? attributeOf(rt, item, *attribute) : item,
                   rt.limits().maxOutputBytes);
  }
  return total;
}

TemplateValue filterMap(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  Items out;
  if (const TemplateValue* attribute = args.get(std::string_view::npos, "attribute")) {
    const TemplateValue* fallback = args.get(std::string_view::npos, "default");
    const auto walked = iterate(v);
    for (const auto& item : *walked) {
      TemplateValue value = attributeOf(rt, item, *attribute);
      out.push_back(value.isUndefined() && fallback ? *fallback : value);
    }
    return TemplateValue::list(std::move(out));
  }
  if (args.positional.empty()) return TemplateValue::list(*iterate(v));
  const std::string name = requireString(args.positional[0], "filter name");
  const FilterFn filter = findFilter(name);
  if (!filter) throw TemplateError("no filter named '" + name + "'");
  CallArgs rest;
  rest.positional.assign(args.positional.begin() + 1, args.positional.end());
  rest.keyword = args.keyword;
  const auto walked = iterate(v);
  for (const auto& item : *walked) {
    rt.step();
    out.push_back(filter(rt, item, rest));
  }
  return TemplateValue::list(std::move(out));
}

TemplateValue filterAttr(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  return getAttribute(rt, v, requireString(arg(args, 0, "name", kUndefined), "name"));
}

TemplateValue filterSelect(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  return selectOrReject(rt, v, args, false, true);
}
TemplateValue filterReject(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  return selectOrReject(rt, v, args, false, false);
}
TemplateValue filterSelectAttr(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  return selectOrReject(rt, v, args, true, true);
}
TemplateValue filterRejectAttr(Runtime& rt, const TemplateValue& v, const CallArgs& args) {
  return selectOrReject(rt, v, args, true, false);
}

const std::unordered_map<std::string_view, FilterFn>& filters() {
  static const std::unordered_map<std::string_view, FilterFn> table = {
      {"length", filterLength},     {"count", filterLength},       {"default", filterDefault},
      {"d", filterDefault},         {"trim", filterTrim},          {"upper", filterUpper},
      {"lower", filterLower},       {"title", filterTitle},        {"capitalize", filterCapitalize},
      {"string", filterString},     {"safe", filterSafe},          {"tojson", filterToJson},
      {"first", filterFirst},       {"last", filterLast},          {"list", filterList},
      {"join", filterJoin},         {"replace", filterReplace},    {"reverse", filterReverse},
      {"items", filterItems},       {"int", filterInt},            {"float", filterFloat},
      {"abs", filterAbs},           {"round", filterRound},        {"sort", filterSort},
      {"unique", filterUnique},     {"min", filterMin},            {"max", filterMax},
      {"sum", filterSum},           {"map", filterMap},            {"attr", filterAttr},
      {"select", filterSelect},     {"reject", filterReject},      {"selectattr", filterSelectAttr},
      {"rejectattr", filterRejectAttr},
  };
  return table;
}

// ---- Methods ----

bool isPrefixArgMatch(const std::string& text, const TemplateValue& prefix, bool suffix) {
  auto one = [&](const TemplateValue& p) {
    const std::string s = requireString(p, suffix ? "endswith argument" : "startswith argument");
    return suffix ? text.ends_with(s) : text.starts_with(s);
  };
  if (prefix.kind() == Kind::list && prefix.listValue().tuple) {
    return std::any_of(prefix.listValue().items.begin(), prefix.listValue().items.end(), one);
  }
  return one(prefix);
}

TemplateValue stringMethod(Runtime& rt, const std::string& s, std::string_view name, const CallArgs& args, bool& found) {
  found = true;
  if (name == "startswith" || name == "endswith") {
    if (args.positional.size() > 1) throw TemplateError("start and end arguments are not supported");
    return isPrefixArgMatch(s, arg(args, 0, "prefix", kUndefined), name == "endswith");
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    return pytext::strip(s, optionalString(args.get(0, "chars"), "chars"), name != "rstrip", name != "lstrip");
  }
  if (name == "split" || name == "rsplit") {
    const TemplateValue* maxsplit = args.get(1, "maxsplit");
    try {
      return stringList(pytext::split(s, optionalString(args.get(0, "sep"), "sep"),
                                      maxsplit ? requireInt(*maxsplit, "maxsplit") : -1, name == "rsplit"));
    } catch (const std::invalid_argument&) {
      valueError("empty separator");
    }
  }
  if (name == "splitlines") return stringList(pytext::splitlines(s, arg(args, 0, "keepends", kFalse).truthy()));
  if (name == "upper") return pytext::upper(s);
  if (name == "lower") return pytext::lower(s);
  if (name == "title") return pytext::title(s);
  if (name == "capitalize") return pytext::capitalize(s);
  if (name == "replace") {
    const TemplateValue* count = args.get(2, "count");
    std::string out = pytext::replace(s, requireString(arg(args, 0, "old", kUndefined), "old"),
                                      requireString(arg(args, 1, "new", kUndefined), "new"),
                                      count ? requireInt(*count, "count") : -1);
    rt.checkSize(out.size());
    return out;
  }
  if (name == "find" || name == "rfind" || name == "index" || name == "rindex") {
    const int64_t at = pytext::find(s, requireString(arg(args, 0, "sub", kUndefined), "sub"), name[0] == 'r');
    if (at < 0 && (name == "index" || name == "rindex")) valueError("substring not found");
    return at;
  }
  if (name == "count") return pytext::count(s, requireString(arg(args, 0, "sub", kUndefined), "sub"));
  if (name == "join") {
    std::string out;
    bool first = true;
    const auto walked = iterate(arg(args, 0, "iterable", kUndefined));
    for (const auto& item : *walked) {
      if (!first) out += s;
      first = false;
      out += requireString(item, "sequence item");
      rt.checkSize(out.size());
    }
    return out;
  }
  if (name == "isdigit") return pytext::allOf(s, pytext::CharClass::digit);
  if (name == "isalpha") return pytext::allOf(s, pytext::CharClass::alpha);
  if (name == "isalnum") return pytext::allOf(s, pytext::CharClass::alnum);
  if (name == "isspace") return pytext::allOf(s, pytext::CharClass::space);
  if (name == "isupper") return pytext::allOf(s, pytext::CharClass::upper);
  if (name == "islower") return pytext::allOf(s, pytext::CharClass::lower);
  found = false;
  return {};
}

bool isDictMethod(std::string_view name) { return name == "items" || name == "keys" || name == "values" || name == "get"; }

TemplateValue dictMethod(const TemplateDict& d, std::string_view name, const CallArgs& args, bool& found) {
  found = true;
  Items out;
  if (name == "items") {
    for (const auto& [k, v] : d.entries) out.push_back(TemplateValue::list({k, v}, true));
    return TemplateValue::list(std::move(out));
  }
  if (name == "keys" || name == "values") {
    for (const auto& [k, v] : d.entries) out.push_back(name == "keys" ? k : v);
    return TemplateValue::list(std::move(out));
  }
  if (name == "get") {
    const TemplateValue* value = d.find(arg(args, 0, "key", kUndefined));
    return value ? *value : arg(args, 1, "default", kNone);
  }
  found = false;
  return {};
}

TemplateValue loopMethod(TemplateLoopState& loop, std::string_view name, const CallArgs& args, bool& found) {
  found = true;
  if (name == "cycle") {
    if (args.positional.empty()) typeError("no items for cycling given");
    return args.positional[static_cast<std::size_t>(loop.index0) % args.positional.size()];
  }
  if (name == "changed") {
    const TemplateValue value = TemplateValue::list(args.positional, true);
    if (loop.changedBefore && equals(value, loop.lastChangedValue)) return false;
    loop.changedBefore = true;
    loop.lastChangedValue = value;
    return true;
  }
  found = false;
  return {};
}

// A method taken as a value (`{% set f = text.upper %}`), called later.
class BoundMethod final : public TemplateCallable {
 public:
  BoundMethod(TemplateValue self, std::string name) : self_(std::move(self)), name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  TemplateValue call(Runtime& rt, const CallArgs& args) const override {
    bool found = false;
    TemplateValue result = callMethod(rt, self_, name_, args, found);
    if (!found) typeError("'" + name_ + "' is not callable");
    return result;
  }

 private:
  TemplateValue self_;
  std::string name_;
};

bool isStringMethod(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "startswith", "endswith", "strip",  "lstrip", "rstrip", "split",   "rsplit",  "splitlines", "upper",
      "lower",      "title",    "capitalize", "replace", "find", "rfind", "index",   "rindex",     "count",
      "join",       "isdigit",  "isalpha", "isalnum", "isspace", "isupper", "islower"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

TemplateValue loopAttribute(const TemplateValue& loopValue, std::string_view name) {
  const TemplateLoopState& loop = loopValue.loopValue();
  const int64_t length = loop.items ? static_cast<int64_t>(loop.items->size()) : 0;
  const int64_t i = loop.index0;
  if (name == "index0") return i;
  if (name == "index") return i + 1;
  if (name == "revindex") return length - i;
  if (name == "revindex0") return length - i - 1;
  if (name == "first") return i == 0;
  if (name == "last") return i == length - 1;
  if (name == "length") return length;
  if (name == "depth") return int64_t{1};
  if (name == "depth0") return int64_t{0};
  if (name == "previtem") return i > 0 && loop.items ? (*loop.items)[i - 1] : TemplateValue(TemplateValue::Undefined{"previtem", true});
  if (name == "nextitem") {
    return i + 1 < length && loop.items ? (*loop.items)[i + 1] : TemplateValue(TemplateValue::Undefined{"nextitem", true});
  }
  if (name == "cycle" || name == "changed") {
    return TemplateValue::callable(std::make_shared<BoundMethod>(loopValue, std::string(name)));
  }
  return TemplateValue(TemplateValue::Undefined{name, true});
}

// Python's slice indices for a sequence of `length` items.
std::vector<int64_t> sliceIndices(int64_t length, const TemplateValue& start, const TemplateValue& stop,
                                  const TemplateValue& step) {
  auto bound = [](const TemplateValue& v) -> std::optional<int64_t> {
    if (v.isUndefined() || v.isNone()) return std::nullopt;
    return requireInt(v, "slice index");
  };
  const int64_t s = bound(step).value_or(1);
  if (s == 0) valueError("slice step cannot be zero");
  auto adjust = [&](std::optional<int64_t> v, int64_t fallback) {
    if (!v) return fallback;
    int64_t x = *v;
    if (x < 0) {
      x += length;
      if (x < 0) x = s < 0 ? -1 : 0;
    } else if (x >= length) {
      x = s < 0 ? length - 1 : length;
    }
    return x;
  };
  const int64_t a = adjust(bound(start), s < 0 ? length - 1 : 0);
  const int64_t b = adjust(bound(stop), s < 0 ? -1 : length);
  std::vector<int64_t> indices;
  if (s > 0) {
    for (int64_t i = a; i < b; i += s) indices.push_back(i);
  } else {
    for (int64_t i = a; i > b; i += s) indices.push_back(i);
  }
  return indices;
}

// ---- Globals ----

class BuiltinFunction final : public TemplateCallable {
 public:
  using Fn = TemplateValue (*)(Runtime& rt, const CallArgs& args);
  BuiltinFunction(std::string name, Fn fn) : name_(std::move(name)), fn_(fn) {}
  std::string_view name() const override { return name_; }
  TemplateValue call(Runtime& rt, const CallArgs& args) const override { return fn_(rt, args); }

 private:
  std::string name_;
  Fn fn_;
};

TemplateValue globalRange(Runtime&, const CallArgs& args) {
  if (!args.keyword.empty()) typeError("range() takes no keyword arguments");
  int64_t start = 0, stop = 0, step = 1;
  switch (args.positional.size()) {
    case 1: stop = requireInt(args.positional[0], "range argument"); break;
    case 2:
      start = requireInt(args.positional[0], "range argument");
      stop = requireInt(args.positional[1], "range argument");
      break;
    case 3:
      start = requireInt(args.positional[0], "range argument");
      stop = requireInt(args.positional[1], "range argument");
      step = requireInt(args.positional[2], "range argument");
      break;
    default: typeError("range expected 1 to 3 arguments");
  }
  if (step == 0) valueError("range() arg 3 must not be zero");
  const long double count = step > 0 ? std::ceil(static_cast<long double>(stop - start) / step)
                                     : std::ceil(static_cast<long double>(start - stop) / -step);
  if (count > kMaxRange) {
    throw TemplateLimitExceeded("range too big: the sandbox allows at most " + std::to_string(kMaxRange) + " items");
  }
  Items out;
  for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out.emplace_back(i);
  return TemplateValue::list(std::move(out));
}

TemplateDict dictFromArgs(const CallArgs& args) {
  TemplateDict d;
  if (args.positional.size() > 1) typeError("expected at most 1 positional argument");
  if (!args.positional.empty()) {
    const TemplateValue& source = args.positional[0];
    if (source.kind() == Kind::dict || source.kind() == Kind::nameSpace) {
      d = source.dictValue();
    } else {
      const auto walked = iterate(source);
      for (const auto& pair : *walked) {
        const auto kv = iterate(pair);
        if (kv->size() != 2) valueError("dictionary update sequence element has wrong length");
        d.set((*kv)[0], (*kv)[1]);
      }
    }
  }
  for (const auto& [key, value] : args.keyword) d.set(TemplateValue(key), value);
  return d;
}

TemplateValue globalNamespace(Runtime&, const CallArgs& args) { return TemplateValue::nameSpace(dictFromArgs(args)); }
TemplateValue globalDict(Runtime&, const CallArgs& args) { return TemplateValue::dict(dictFromArgs(args)); }
TemplateValue globalRaise(Runtime& rt, const CallArgs& args) {
  throw TemplateError("template raised an error: " + str(arg(args, 0, "message", kUndefined), rt.limits().maxDepth));
}

}  // namespace

FilterFn findFilter(std::string_view name) {
  const auto found = filters().find(name);
  return found == filters().end() ? nullptr : found->second;
}

TestFn findTest(std::string_view name) {
  const auto found = tests().find(name);
  return found == tests().end() ? nullptr : found->second;
}

std::shared_ptr<const std::vector<TemplateValue>> iterate(const TemplateValue& value) {
  switch (value.kind()) {
    case Kind::undefined:
      return std::make_shared<const Items>();
    case Kind::list: {
      const auto& list = value.listRef();
      return std::shared_ptr<const Items>(list, &list->items);
    }
    case Kind::dict: {
      auto keys = std::make_shared<Items>();
      for (const auto& [key, v] : value.dictValue().entries) keys->push_back(key);
      return keys;
    }
    case Kind::string: {
      auto chars = std::make_shared<Items>();
      std::string one;
      for (char32_t c : pytext::decode(value.string())) {
        one.clear();
        pytext::appendUtf8(one, c);
        chars->emplace_back(one);
      }
      return chars;
    }
    default:
      typeError("'" + std::string(typeName(value)) + "' object is not iterable");
  }
}

TemplateValue getAttribute(Runtime& rt, const TemplateValue& obj, std::string_view name) {
  (void)rt;
  switch (obj.kind()) {
    case Kind::undefined:
      failUndefined(obj);
    case Kind::dict:
      if (isDictMethod(name)) return TemplateValue::callable(std::make_shared<BoundMethod>(obj, std::string(name)));
      [[fallthrough]];
    case Kind::nameSpace:
      if (const TemplateValue* v = obj.dictValue().find(name)) return *v;
      break;
    case Kind::string:
      if (isStringMethod(name)) return TemplateValue::callable(std::make_shared<BoundMethod>(obj, std::string(name)));
      break;
    case Kind::loop:
      return loopAttribute(obj, name);
    default:
      break;
  }
  return TemplateValue(TemplateValue::Undefined{name, true});
}

TemplateValue getItem(Runtime& rt, const TemplateValue& obj, const TemplateValue& key) {
  switch (obj.kind()) {
    case Kind::undefined:
      failUndefined(obj);
    case Kind::list:
      if (key.isIntegral()) {
        const auto& items = obj.listValue().items;
        int64_t i = key.integer();
        if (i < 0) i += static_cast<int64_t>(items.size());
        if (i >= 0 && i < static_cast<int64_t>(items.size())) return items[static_cast<std::size_t>(i)];
        return TemplateValue(TemplateValue::Undefined{"", true});
      }
      break;
    case Kind::string:
      if (key.isIntegral()) {
        const std::u32string cps = pytext::decode(obj.string());
        int64_t i = key.integer();
        if (i < 0) i += static_cast<int64_t>(cps.size());
        if (i >= 0 && i < static_cast<int64_t>(cps.size())) return pytext::encode(cps.substr(static_cast<std::size_t>(i), 1));
        return TemplateValue(TemplateValue::Undefined{"", true});
      }
      break;
    case Kind::dict:
      if (const TemplateValue* v = obj.dictValue().find(key)) return *v;
      break;
    default:
      break;
  }
  if (key.isString()) return getAttribute(rt, obj, key.string());
  return TemplateValue(TemplateValue::Undefined{"", true});
}

TemplateValue getSlice(Runtime&, const TemplateValue& obj, const TemplateValue& start, const TemplateValue& stop,
                       const TemplateValue& step) {
  if (obj.isUndefined()) failUndefined(obj);
  if (obj.isString()) {
    const std::u32string cps = pytext::decode(obj.string());
    std::u32string out;
    for (int64_t i : sliceIndices(static_cast<int64_t>(cps.size()), start, stop, step)) out.push_back(cps[static_cast<std::size_t>(i)]);
    return pytext::encode(out);
  }
  if (obj.kind() == Kind::list) {
    const auto& items = obj.listValue().items;
    Items out;
    for (int64_t i : sliceIndices(static_cast<int64_t>(items.size()), start, stop, step)) out.push_back(items[static_cast<std::size_t>(i)]);
    return TemplateValue::list(std::move(out), obj.listValue().tuple);
  }
  typeError("'" + std::string(typeName(obj)) + "' object is not subscriptable");
}

TemplateValue callMethod(Runtime& rt, const TemplateValue& obj, std::string_view name, const CallArgs& args, bool& found) {
  found = false;
  switch (obj.kind()) {
    case Kind::string:
      return stringMethod(rt, obj.string(), name, args, found);
    case Kind::dict:
      return dictMethod(obj.dictValue(), name, args, found);
    case Kind::list:
      if (name == "index" || name == "count") {
        found = true;
        const TemplateValue& needle = arg(args, 0, "value", kUndefined);
        const auto& items = obj.listValue().items;
        int64_t n = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (!equals(items[i], needle)) continue;
          if (name == "index") return static_cast<int64_t>(i);
          ++n;
        }
        if (name == "index") valueError("value is not in list");
        return n;
      }
      return {};
    case Kind::loop:
      return loopMethod(obj.loopValue(), name, args, found);
    default:
      return {};
  }
}

void installGlobals(Program& program) {
  program.globals.assign(program.names.size(), TemplateValue());
  const std::pair<const char*, BuiltinFunction::Fn> kGlobals[] = {
      {"range", globalRange}, {"namespace", globalNamespace}, {"dict", globalDict}, {"raise_exception", globalRaise}};
  for (const auto& [name, fn] : kGlobals) {
    const auto id = program.nameIds.find(name);
    if (id != program.nameIds.end()) {
      program.globals[id->second] = TemplateValue::callable(std::make_shared<BuiltinFunction>(name, fn));
    }
  }
}

}  // namespace parlix::inference::tmpl
