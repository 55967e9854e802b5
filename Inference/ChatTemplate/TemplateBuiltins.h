// The filters, tests, methods, attributes and global functions templates may use.
#pragma once

#include <string_view>

#include "Inference/ChatTemplate/TemplateRuntime.h"

namespace parlix::inference::tmpl {

using FilterFn = TemplateValue (*)(Runtime& rt, const TemplateValue& value, const CallArgs& args);
using TestFn = bool (*)(Runtime& rt, const TemplateValue& value, const CallArgs& args);

// nullptr for a name that is no filter (test); the parser refuses such templates.
FilterFn findFilter(std::string_view name);
TestFn findTest(std::string_view name);

// obj.name: a dict's key (after its methods), a loop attribute, a namespace member.
// Undefined when there is none; an undefined obj is an error.
TemplateValue getAttribute(Runtime& rt, const TemplateValue& obj, std::string_view name);
// obj[key]: items of lists and strings by (negative) index, dict values by key; undefined
// when missing.
TemplateValue getItem(Runtime& rt, const TemplateValue& obj, const TemplateValue& key);
// obj[start:stop:step] of a list or string; an absent bound is undefined.
TemplateValue getSlice(Runtime& rt, const TemplateValue& obj, const TemplateValue& start, const TemplateValue& stop,
                       const TemplateValue& step);
// obj.name(args) for the methods of strings, dicts and the loop; `found` false when obj
// has no such method (the caller then calls the attribute's value).
TemplateValue callMethod(Runtime& rt, const TemplateValue& obj, std::string_view name, const CallArgs& args, bool& found);
// The items a for loop walks: a list's or tuple's items, a dict's keys, a string's
// characters; nothing for undefined.
std::shared_ptr<const std::vector<TemplateValue>> iterate(const TemplateValue& value);

// range, namespace, dict, raise_exception, by name id.
void installGlobals(Program& program);

}  // namespace parlix::inference::tmpl
