// The state of one render: variable scopes, the output buffer, limits and the values the
// runtime adds (callables, loop state), shared by the nodes and the built-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Inference/ChatTemplate/ChatTemplate.h"
#include "Inference/ChatTemplate/TemplateValue.h"

namespace parlix::inference::tmpl {

struct Stmt;
class Runtime;

// Arguments of a call, filter or test.
struct CallArgs {
  std::vector<TemplateValue> positional;
  std::vector<std::pair<std::string_view, TemplateValue>> keyword;

  // The argument at `index`, or the keyword `name`, or nullptr.
  const TemplateValue* get(std::size_t index, std::string_view name) const;
};

}  // namespace parlix::inference::tmpl

namespace parlix::inference {

// Something a template can call: a macro, a built-in function, a bound method.
class TemplateCallable {
 public:
  virtual ~TemplateCallable() = default;
  virtual std::string_view name() const = 0;
  virtual TemplateValue call(tmpl::Runtime& rt, const tmpl::CallArgs& args) const = 0;
};

// The `loop` variable of a for loop.
struct TemplateLoopState {
  const std::vector<TemplateValue>* items = nullptr;
  int64_t index0 = 0;
  TemplateValue lastChangedValue;
  bool changedBefore = false;
};

}  // namespace parlix::inference

namespace parlix::inference::tmpl {

// A compiled template: its statements and the names it uses, interned.
struct Program {
  std::vector<std::unique_ptr<Stmt>> body;
  std::vector<std::string> names;
  std::unordered_map<std::string, int> nameIds;
  std::vector<TemplateValue> globals;  // built-in functions by name id (undefined when none)
  TemplateLimits limits;

  Program();
  ~Program();
  int intern(std::string_view name);
};

enum class Flow { normal, breakLoop, continueLoop };

class Runtime {
 public:
  Runtime(const Program& program, const TemplateValue& variables);

  const Program& program() const { return program_; }
  const TemplateLimits& limits() const { return program_.limits; }

  // Counts one evaluation step; throws TemplateLimitExceeded past the limit.
  void step() {
    if (++steps_ > program_.limits.maxSteps) overSteps();
  }
  int line = 0;  // of the statement being run, for error messages

  TemplateValue lookup(int nameId) const;
  void assign(int nameId, TemplateValue value);

  // Scopes: for-loop iterations and macro calls run in frames of their own; a frame sees
  // its parent chain, then the template's top-level variables, then the caller's.
  int currentFrame() const { return current_; }
  int pushFrame(int parent);
  void clearFrame(int frame) { frames_[frame].vars.clear(); }
  void popFrame(int previous);

  // Output goes to the current buffer; captures (macros, set blocks) swap it.
  std::string& out() { return *out_; }
  std::string* swapOutput(std::string* buffer) { return std::exchange(out_, buffer); }
  void write(std::string_view text) {
    checkSize(out_->size() + text.size());
    out_->append(text);
  }
  void writeValue(const TemplateValue& value);
  // Throws TemplateLimitExceeded when a text or collection would pass the output limit.
  void checkSize(std::size_t bytes) const;

  // Macro and call nesting.
  class DepthGuard {
   public:
    explicit DepthGuard(Runtime& rt);
    ~DepthGuard() { --rt_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Runtime& rt_;
  };

  Flow run(const std::vector<std::unique_ptr<Stmt>>& body);

 private:
  [[noreturn]] void overSteps() const;

  struct Frame {
    std::vector<std::pair<int, TemplateValue>> vars;
    int parent = -1;
  };
  const Program& program_;
  std::vector<TemplateValue> root_;     // top-level variables, by name id
  std::vector<uint8_t> rootSet_;        // whether root_[id] was assigned
  std::vector<TemplateValue> context_;  // the caller's variables, by name id
  std::vector<Frame> frames_;
  int current_ = -1;
  std::string* out_ = nullptr;
  int64_t steps_ = 0;
  int depth_ = 0;
};

}  // namespace parlix::inference::tmpl
