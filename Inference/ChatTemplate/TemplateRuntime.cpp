// Scopes, output and limits of one render.
#include "Inference/ChatTemplate/TemplateRuntime.h"

#include "Inference/ChatTemplate/TemplateAst.h"
#include "Inference/ChatTemplate/TemplateError.h"
#include "Inference/ChatTemplate/TemplateValueOps.h"

namespace parlix::inference::tmpl {

const TemplateValue* CallArgs::get(std::size_t index, std::string_view name) const {
  if (index < positional.size()) return &positional[index];
  for (const auto& [key, value] : keyword) {
    if (key == name) return &value;
  }
  return nullptr;
}

Program::Program() = default;
Program::~Program() = default;

int Program::intern(std::string_view name) {
  const auto found = nameIds.find(std::string(name));
  if (found != nameIds.end()) return found->second;
  const int id = static_cast<int>(names.size());
  names.emplace_back(name);
  nameIds.emplace(std::string(name), id);
  return id;
}

Runtime::Runtime(const Program& program, const TemplateValue& variables)
    : program_(program),
      root_(program.names.size()),
      rootSet_(program.names.size(), 0),
      context_(program.names.size()) {
  if (variables.kind() == TemplateValue::Kind::dict) {
    for (const auto& [key, value] : variables.dictValue().entries) {
      if (!key.isString()) continue;
      const auto id = program.nameIds.find(key.string());
      if (id != program.nameIds.end()) context_[id->second] = value;
    }
  } else if (!variables.isUndefined() && !variables.isNone()) {
    throw TemplateError("template variables must be a dict");
  }
  frames_.reserve(16);
}

TemplateValue Runtime::lookup(int id) const {
  for (int f = current_; f >= 0; f = frames_[f].parent) {
    for (const auto& [name, value] : frames_[f].vars) {
      if (name == id) return value;
    }
  }
  if (rootSet_[id]) return root_[id];
  if (!context_[id].isUndefined()) return context_[id];
  if (!program_.globals[id].isUndefined()) return program_.globals[id];
  return TemplateValue(TemplateValue::Undefined{program_.names[id], false});
}

void Runtime::assign(int id, TemplateValue value) {
  if (current_ < 0) {
    root_[id] = std::move(value);
    rootSet_[id] = 1;
    return;
  }
  auto& vars = frames_[current_].vars;
  for (auto& [name, existing] : vars) {
    if (name == id) {
      existing = std::move(value);
      return;
    }
  }
  vars.emplace_back(id, std::move(value));
}

int Runtime::pushFrame(int parent) {
  // The current frame is always the top of the stack, so the next slot is free; slots keep
  // their storage between uses.
  const int slot = current_ + 1;
  if (static_cast<int>(frames_.size()) <= slot) frames_.emplace_back();
  frames_[slot].vars.clear();
  frames_[slot].parent = parent;
  current_ = slot;
  return slot;
}

void Runtime::popFrame(int previous) { current_ = previous; }

void Runtime::writeValue(const TemplateValue& value) {
  if (value.isString()) {
    write(value.string());
    return;
  }
  std::string text;
  appendStr(text, value, program_.limits.maxDepth);
  write(text);
}

void Runtime::checkSize(std::size_t bytes) const {
  if (bytes > program_.limits.maxOutputBytes) {
    throw TemplateLimitExceeded("template output larger than " + std::to_string(program_.limits.maxOutputBytes) +
                                " bytes");
  }
}

void Runtime::overSteps() const {
  throw TemplateLimitExceeded("template ran more than " + std::to_string(program_.limits.maxSteps) + " steps");
}

Runtime::DepthGuard::DepthGuard(Runtime& rt) : rt_(rt) {
  if (++rt_.depth_ > rt_.program_.limits.maxDepth) {
    --rt_.depth_;
    throw TemplateLimitExceeded("template calls nested more than " + std::to_string(rt_.program_.limits.maxDepth) +
                                " deep");
  }
}

Flow Runtime::run(const std::vector<std::unique_ptr<Stmt>>& body) {
  for (const auto& stmt : body) {
    const Flow flow = stmt->exec(*this);
    if (flow != Flow::normal) return flow;
  }
  return Flow::normal;
}

}  // namespace parlix::inference::tmpl
