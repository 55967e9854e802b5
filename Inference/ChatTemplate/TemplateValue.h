// The values a chat template works with, shaped like the Python values a template engine
// of that language sees: undefined, none, booleans, integers, floats, strings (code points),
// lists and tuples, dicts in insertion order, namespaces, callables and loop state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix::inference {

class TemplateValue;
class TemplateCallable;

// What a missing name or attribute evaluates to; remembers the name for error messages.
struct TemplateUndefined {
  std::string_view name;
  bool attribute = false;
};
struct TemplateNone {};
struct TemplateLoopState;

struct TemplateList {
  std::vector<TemplateValue> items;
  bool tuple = false;
};

// Insertion-ordered; keys compare as Python compares them (1 == 1.0 == True).
struct TemplateDict {
  std::vector<std::pair<TemplateValue, TemplateValue>> entries;
  const TemplateValue* find(const TemplateValue& key) const;
  const TemplateValue* find(std::string_view key) const;
  // Adds or replaces.
  void set(TemplateValue key, TemplateValue value);
};

// A value; copies share the underlying string, list or dict, which no template can change
// (namespaces excepted). Any thread, as long as no two threads render into one namespace.
class TemplateValue {
 public:
  enum class Kind : uint8_t { undefined, none, boolean, integer, floating, string, list, dict, nameSpace, callable, loop };

  using Undefined = TemplateUndefined;
  using None = TemplateNone;

  TemplateValue() = default;
  TemplateValue(Undefined u) : v_(u) {}
  TemplateValue(None) : v_(None{}) {}
  TemplateValue(bool b) : v_(b) {}
  TemplateValue(int64_t i) : v_(i) {}
  TemplateValue(int i) : v_(static_cast<int64_t>(i)) {}
  TemplateValue(double f) : v_(f) {}
  TemplateValue(std::string s) : v_(std::make_shared<std::string>(std::move(s))) {}
  TemplateValue(std::string_view s) : TemplateValue(std::string(s)) {}
  TemplateValue(const char* s) : TemplateValue(std::string(s)) {}
  TemplateValue(std::shared_ptr<std::string> s) : v_(std::move(s)) {}

  static TemplateValue none() { return TemplateValue(None{}); }
  static TemplateValue list(std::vector<TemplateValue> items, bool tuple = false);
  static TemplateValue dict(TemplateDict entries);
  static TemplateValue nameSpace(TemplateDict entries);
  static TemplateValue callable(std::shared_ptr<const TemplateCallable> callable);
  static TemplateValue loop(std::shared_ptr<TemplateLoopState> state);
  // Objects become dicts (key order kept), arrays lists, numbers integers when they are
  // integers that fit 64 bits and floats otherwise.
  static TemplateValue fromJson(const nlohmann::ordered_json& json);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isUndefined() const { return kind() == Kind::undefined; }
  bool isNone() const { return kind() == Kind::none; }
  bool isString() const { return kind() == Kind::string; }
  // Integers and booleans (Python's bool is an int).
  bool isIntegral() const { return kind() == Kind::integer || kind() == Kind::boolean; }
  bool isNumber() const { return isIntegral() || kind() == Kind::floating; }

  const Undefined& undefined() const { return std::get<Undefined>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  // Integers and booleans as integers.
  int64_t integer() const { return kind() == Kind::boolean ? (std::get<bool>(v_) ? 1 : 0) : std::get<int64_t>(v_); }
  // Any number as a double.
  double number() const { return kind() == Kind::floating ? std::get<double>(v_) : static_cast<double>(integer()); }
  const std::string& string() const { return *std::get<std::shared_ptr<std::string>>(v_); }
  const std::shared_ptr<std::string>& stringRef() const { return std::get<std::shared_ptr<std::string>>(v_); }
  const TemplateList& listValue() const { return *std::get<std::shared_ptr<const TemplateList>>(v_); }
  const std::shared_ptr<const TemplateList>& listRef() const { return std::get<std::shared_ptr<const TemplateList>>(v_); }
  const TemplateDict& dictValue() const;
  TemplateDict& nameSpaceValue() const { return *std::get<NamespaceRef>(v_).dict; }
  const TemplateCallable& callableValue() const { return *std::get<std::shared_ptr<const TemplateCallable>>(v_); }
  TemplateLoopState& loopValue() const { return *std::get<std::shared_ptr<TemplateLoopState>>(v_); }

  // Python truth.
  bool truthy() const;

 private:
  struct DictRef {
    std::shared_ptr<const TemplateDict> dict;
  };
  struct NamespaceRef {
    std::shared_ptr<TemplateDict> dict;
  };
  std::variant<Undefined, None, bool, int64_t, double, std::shared_ptr<std::string>, std::shared_ptr<const TemplateList>,
               DictRef, NamespaceRef, std::shared_ptr<const TemplateCallable>, std::shared_ptr<TemplateLoopState>>
      v_;
};

}  // namespace parlix::inference
