// Evaluation of expressions and execution of statements.
#include "Inference/ChatTemplate/TemplateAst.h"
#include "Inference/ChatTemplate/TemplateError.h"

namespace parlix::inference::tmpl {
namespace {

using Kind = TemplateValue::Kind;

[[noreturn]] void typeError(const std::string& message) { throw TemplateError("TypeError: " + message); }

TemplateValue callValue(Runtime& rt, const TemplateValue& callee, const CallArgs& args) {
  if (callee.kind() == Kind::callable) return callee.callableValue().call(rt, args);
  if (callee.isUndefined()) failUndefined(callee);
  typeError("'" + std::string(typeName(callee)) + "' object is not callable");
}

// A macro defined by the template: runs its body in a frame of its own, which sees the
// template's top-level variables but not the caller's, and returns what the body wrote.
class MacroCallable final : public TemplateCallable {
 public:
  explicit MacroCallable(const MacroStmt& macro) : macro_(macro) {}
  std::string_view name() const override { return macro_.name; }

  TemplateValue call(Runtime& rt, const CallArgs& args) const override {
    Runtime::DepthGuard depth(rt);
    const auto& params = macro_.params;
    if (args.positional.size() > params.size()) {
      throw TemplateError("TypeError: macro '" + macro_.name + "' takes not more than " +
                          std::to_string(params.size()) + " argument(s)");
    }
    std::vector<const TemplateValue*> bound(params.size(), nullptr);
    for (std::size_t i = 0; i < args.positional.size(); ++i) bound[i] = &args.positional[i];
    for (const auto& [key, value] : args.keyword) {
      std::size_t i = 0;
      while (i < params.size() && rt.program().names[params[i]] != key) ++i;
      if (i == params.size()) {
        throw TemplateError("TypeError: macro '" + macro_.name + "' takes no keyword argument '" + std::string(key) + "'");
      }
      if (bound[i]) throw TemplateError("TypeError: macro '" + macro_.name + "' got multiple values for argument '" + std::string(key) + "'");
      bound[i] = &value;
    }
    const int previous = rt.currentFrame();
    rt.pushFrame(-1);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (bound[i]) {
        rt.assign(params[i], *bound[i]);
      } else if (macro_.defaults[i]) {
        rt.assign(params[i], macro_.defaults[i]->eval(rt));
      } else {
        rt.assign(params[i], TemplateValue(TemplateValue::Undefined{rt.program().names[params[i]], false}));
      }
    }
    std::string buffer;
    std::string* outer = rt.swapOutput(&buffer);
    const int line = rt.line;
    rt.run(macro_.body);
    rt.line = line;
    rt.swapOutput(outer);
    rt.popFrame(previous);
    return TemplateValue(std::move(buffer));
  }

 private:
  const MacroStmt& macro_;
};

}  // namespace

CallArgs Arguments::eval(Runtime& rt) const {
  CallArgs args;
  args.positional.reserve(positional.size());
  for (const auto& p : positional) args.positional.push_back(p->eval(rt));
  for (const auto& k : keyword) args.keyword.emplace_back(k.name, k.value->eval(rt));
  return args;
}

bool contains(const TemplateValue& haystack, const TemplateValue& needle) {
  switch (haystack.kind()) {
    case Kind::string:
      if (!needle.isString()) {
        if (needle.isUndefined()) failUndefined(needle);
        typeError("'in <string>' requires string as left operand, not " + std::string(typeName(needle)));
      }
      return haystack.string().find(needle.string()) != std::string::npos;
    case Kind::list:
      for (const auto& item : haystack.listValue().items) {
        if (equals(item, needle)) return true;
      }
      return false;
    case Kind::dict:
      return haystack.dictValue().find(needle) != nullptr;
    case Kind::undefined:
      return false;
    default:
      typeError("argument of type '" + std::string(typeName(haystack)) + "' is not iterable");
  }
}

TemplateValue ConstExpr::eval(Runtime& rt) const {
  rt.step();
  return value;
}

TemplateValue NameExpr::eval(Runtime& rt) const {
  rt.step();
  return rt.lookup(id);
}

TemplateValue AttrExpr::eval(Runtime& rt) const {
  rt.step();
  return getAttribute(rt, object->eval(rt), name);
}

TemplateValue ItemExpr::eval(Runtime& rt) const {
  rt.step();
  const TemplateValue obj = object->eval(rt);
  return getItem(rt, obj, key->eval(rt));
}

TemplateValue SliceExpr::eval(Runtime& rt) const {
  rt.step();
  const TemplateValue obj = object->eval(rt);
  const TemplateValue a = start ? start->eval(rt) : TemplateValue();
  const TemplateValue b = stop ? stop->eval(rt) : TemplateValue();
  const TemplateValue c = step ? step->eval(rt) : TemplateValue();
  return getSlice(rt, obj, a, b, c);
}

TemplateValue CallExpr::eval(Runtime& rt) const {
  rt.step();
  const TemplateValue target = callee->eval(rt);
  return callValue(rt, target, args.eval(rt));
}

TemplateValue MethodCallExpr::eval(Runtime& rt) const {
  rt.step();
  const TemplateValue obj = object->eval(rt);
  if (obj.isUndefined()) failUndefined(obj);
  const CallArgs callArgs = args.eval(rt);
  bool found = false;
  TemplateValue result = callMethod(rt, obj, name, callArgs, found);
  if (found) return result;
  const TemplateValue attribute = getAttribute(rt, obj, name);
  if (attribute.isUndefined()) {
    throw TemplateError("UndefinedError: '" + std::string(typeName(obj)) + " object' has no attribute '" + name + "'");
  }
  return callValue(rt, attribute, callArgs);
}

TemplateValue FilterExpr::eval(Runtime& rt) const {
  rt.step();
  const TemplateValue input = value->eval(rt);
  return filter(rt, input, args.eval(rt));
}

TemplateValue TestExpr::eval(Runtime& rt) const {
  rt.step();
  const TemplateValue input = value->eval(rt);
  return test(rt, input, args.eval(rt));
}

TemplateValue NotExpr::eval(Runtime& rt) const {
  rt.step();
  return !operand->eval(rt).truthy();
}

TemplateValue NegExpr::eval(Runtime& rt) const {
  rt.step();
  TemplateValue v = operand->eval(rt);
  if (!plus) return negate(v);
  if (v.isUndefined()) failUndefined(v);
  if (!v.isNumber()) typeError("bad operand type for unary +: '" + std::string(typeName(v)) + "'");
  return v.kind() == Kind::boolean ? TemplateValue(v.integer()) : v;
}

TemplateValue BinaryExpr::eval(Runtime& rt) const {
  rt.step();
  TemplateValue a = left->eval(rt);
  TemplateValue b = right->eval(rt);
  // A string built by this expression and held nowhere else grows in place, so chains
  // of "+" stay linear.
  if (op == BinaryOp::add && a.isString() && b.isString() && a.stringRef().use_count() == 1) {
    rt.checkSize(a.string().size() + b.string().size());
    a.stringRef()->append(b.string());
    return a;
  }
  return binary(op, a, b, rt.limits().maxOutputBytes);
}

TemplateValue AndExpr::eval(Runtime& rt) const {
  rt.step();
  TemplateValue a = left->eval(rt);
  return a.truthy() ? right->eval(rt) : a;
}

TemplateValue OrExpr::eval(Runtime& rt) const {
  rt.step();
  TemplateValue a = left->eval(rt);
  return a.truthy() ? a : right->eval(rt);
}

TemplateValue CompareExpr::eval(Runtime& rt) const {
  rt.step();
  TemplateValue lhs = first->eval(rt);
  for (const auto& [op, expr] : rest) {
    TemplateValue rhs = expr->eval(rt);
    bool ok = false;
    switch (op) {
      case Op::eq: ok = equals(lhs, rhs); break;
      case Op::ne: ok = !equals(lhs, rhs); break;
      case Op::lt: ok = compare(lhs, rhs, "<") < 0; break;
      case Op::le: ok = compare(lhs, rhs, "<=") <= 0; break;
      case Op::gt: ok = compare(lhs, rhs, ">") > 0; break;
      case Op::ge: ok = compare(lhs, rhs, ">=") >= 0; break;
      case Op::in: ok = contains(rhs, lhs); break;
      case Op::notIn: ok = !contains(rhs, lhs); break;
    }
    if (!ok) return false;
    lhs = std::move(rhs);
  }
  return true;
}

TemplateValue ConcatExpr::eval(Runtime& rt) const {
  rt.step();
  std::string out;
  for (const auto& part : parts) {
    appendStr(out, part->eval(rt), rt.limits().maxDepth);
    rt.checkSize(out.size());
  }
  return TemplateValue(std::move(out));
}

TemplateValue CondExpr::eval(Runtime& rt) const {
  rt.step();
  if (test->eval(rt).truthy()) return then->eval(rt);
  return otherwise ? otherwise->eval(rt) : TemplateValue();
}

TemplateValue ListExpr::eval(Runtime& rt) const {
  rt.step();
  std::vector<TemplateValue> values;
  values.reserve(items.size());
  for (const auto& item : items) values.push_back(item->eval(rt));
  return TemplateValue::list(std::move(values), tuple);
}

TemplateValue DictExpr::eval(Runtime& rt) const {
  rt.step();
  TemplateDict dict;
  for (const auto& [key, value] : items) dict.set(key->eval(rt), value->eval(rt));
  return TemplateValue::dict(std::move(dict));
}

void Target::assign(Runtime& rt, TemplateValue value, int line) const {
  if (namespaceId >= 0) {
    const TemplateValue ns = rt.lookup(namespaceId);
    if (ns.kind() != Kind::nameSpace) {
      throw TemplateError("line " + std::to_string(line) + ": cannot assign attribute on non-namespace object");
    }
    ns.nameSpaceValue().set(TemplateValue(attribute), std::move(value));
    return;
  }
  if (!tuple) {
    rt.assign(names.front(), std::move(value));
    return;
  }
  const auto items = iterate(value);
  if (items->size() != names.size()) {
    throw TemplateError(std::string("ValueError: ") + (items->size() < names.size() ? "not enough" : "too many") +
                        " values to unpack (expected " + std::to_string(names.size()) + ")");
  }
  for (std::size_t i = 0; i < names.size(); ++i) rt.assign(names[i], (*items)[i]);
}

Flow DataStmt::exec(Runtime& rt) const {
  rt.step();
  rt.write(text);
  return Flow::normal;
}

Flow PrintStmt::exec(Runtime& rt) const {
  rt.step();
  rt.line = line;
  rt.writeValue(value->eval(rt));
  return Flow::normal;
}

Flow IfStmt::exec(Runtime& rt) const {
  rt.step();
  rt.line = line;
  for (const auto& [test, body] : branches) {
    if (test->eval(rt).truthy()) return rt.run(body);
  }
  return rt.run(otherwise);
}

Flow ForStmt::exec(Runtime& rt) const {
  rt.step();
  rt.line = line;
  const TemplateValue source = iterable->eval(rt);
  std::shared_ptr<const std::vector<TemplateValue>> items = iterate(source);
  const int previous = rt.currentFrame();
  const int frame = rt.pushFrame(previous);
  if (filter) {
    auto kept = std::make_shared<std::vector<TemplateValue>>();
    for (const auto& item : *items) {
      rt.clearFrame(frame);
      target.assign(rt, item, line);
      if (filter->eval(rt).truthy()) kept->push_back(item);
    }
    items = std::move(kept);
  }
  auto state = std::make_shared<TemplateLoopState>();
  state->items = items.get();
  const TemplateValue loopValue = TemplateValue::loop(state);
  for (std::size_t i = 0; i < items->size(); ++i) {
    rt.step();
    rt.clearFrame(frame);
    state->index0 = static_cast<int64_t>(i);
    rt.assign(loopId, loopValue);
    target.assign(rt, (*items)[i], line);
    if (rt.run(body) == Flow::breakLoop) break;
  }
  // The loop value may outlive the loop (a template can keep it); it must not point
  // into items that go away with it.
  state->items = nullptr;
  rt.popFrame(previous);
  if (items->empty()) return rt.run(otherwise);
  return Flow::normal;
}

Flow SetStmt::exec(Runtime& rt) const {
  rt.step();
  rt.line = line;
  target.assign(rt, value->eval(rt), line);
  return Flow::normal;
}

Flow SetBlockStmt::exec(Runtime& rt) const {
  rt.step();
  rt.line = line;
  std::string buffer;
  std::string* outer = rt.swapOutput(&buffer);
  rt.run(body);
  rt.swapOutput(outer);
  TemplateValue value(std::move(buffer));
  for (const auto& [filter, args] : filters) value = filter(rt, value, args.eval(rt));
  target.assign(rt, std::move(value), line);
  return Flow::normal;
}

Flow MacroStmt::exec(Runtime& rt) const {
  rt.step();
  rt.assign(nameId, TemplateValue::callable(std::make_shared<MacroCallable>(*this)));
  return Flow::normal;
}

Flow LoopControlStmt::exec(Runtime& rt) const {
  rt.step();
  return isBreak ? Flow::breakLoop : Flow::continueLoop;
}

}  // namespace parlix::inference::tmpl
