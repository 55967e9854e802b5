// Construction of template values, their truth and dict lookups.
#include "Inference/ChatTemplate/TemplateValue.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "Inference/ChatTemplate/TemplateValueOps.h"

namespace parlix::inference {

const TemplateValue* TemplateDict::find(const TemplateValue& key) const {
  if (key.isString()) return find(std::string_view(key.string()));
  for (const auto& [k, v] : entries) {
    if (tmpl::equals(k, key)) return &v;
  }
  return nullptr;
}

const TemplateValue* TemplateDict::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k.isString() && k.string() == key) return &v;
  }
  return nullptr;
}

void TemplateDict::set(TemplateValue key, TemplateValue value) {
  for (auto& [k, v] : entries) {
    if (tmpl::equals(k, key)) {
      v = std::move(value);
      return;
    }
  }
  entries.emplace_back(std::move(key), std::move(value));
}

TemplateValue TemplateValue::list(std::vector<TemplateValue> items, bool tuple) {
  TemplateValue v;
  v.v_ = std::shared_ptr<const TemplateList>(std::make_shared<TemplateList>(TemplateList{std::move(items), tuple}));
  return v;
}

TemplateValue TemplateValue::dict(TemplateDict entries) {
  TemplateValue v;
  v.v_ = DictRef{std::make_shared<const TemplateDict>(std::move(entries))};
  return v;
}

TemplateValue TemplateValue::nameSpace(TemplateDict entries) {
  TemplateValue v;
  v.v_ = NamespaceRef{std::make_shared<TemplateDict>(std::move(entries))};
  return v;
}

TemplateValue TemplateValue::callable(std::shared_ptr<const TemplateCallable> callable) {
  TemplateValue v;
  v.v_ = std::move(callable);
  return v;
}

TemplateValue TemplateValue::loop(std::shared_ptr<TemplateLoopState> state) {
  TemplateValue v;
  v.v_ = std::move(state);
  return v;
}

const TemplateDict& TemplateValue::dictValue() const {
  if (kind() == Kind::nameSpace) return *std::get<NamespaceRef>(v_).dict;
  return *std::get<DictRef>(v_).dict;
}

TemplateValue TemplateValue::fromJson(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null:
      return none();
    case nlohmann::ordered_json::value_t::boolean:
      return json.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
      return json.get<int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = json.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return static_cast<double>(u);
    }
    case nlohmann::ordered_json::value_t::number_float:
      return json.get<double>();
    case nlohmann::ordered_json::value_t::string:
      return json.get<std::string>();
    case nlohmann::ordered_json::value_t::array: {
      std::vector<TemplateValue> items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromJson(item));
      return list(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
      TemplateDict d;
      d.entries.reserve(json.size());
      for (const auto& [key, value] : json.items()) d.entries.emplace_back(TemplateValue(key), fromJson(value));
      return dict(std::move(d));
    }
    default:
      return none();
  }
}

bool TemplateValue::truthy() const {
  switch (kind()) {
    case Kind::undefined:
    case Kind::none:
      return false;
    case Kind::boolean:
      return boolean();
    case Kind::integer:
      return integer() != 0;
    case Kind::floating:
      return std::get<double>(v_) != 0.0;
    case Kind::string:
      return !string().empty();
    case Kind::list:
      return !listValue().items.empty();
    case Kind::dict:
      return !dictValue().entries.empty();
    default:
      return true;
  }
}

}  // namespace parlix::inference
