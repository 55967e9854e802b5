// The nodes of a compiled template: expressions that evaluate to values and statements
// that write output, each run by a virtual call on the render's Runtime.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inference/ChatTemplate/TemplateBuiltins.h"
#include "Inference/ChatTemplate/TemplateRuntime.h"
#include "Inference/ChatTemplate/TemplateValueOps.h"

namespace parlix::inference::tmpl {

struct Expr {
  int line = 0;
  virtual ~Expr() = default;
  virtual TemplateValue eval(Runtime& rt) const = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt {
  int line = 0;
  virtual ~Stmt() = default;
  virtual Flow exec(Runtime& rt) const = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct Keyword {
  std::string name;
  ExprPtr value;
};
struct Arguments {
  std::vector<ExprPtr> positional;
  std::vector<Keyword> keyword;
  CallArgs eval(Runtime& rt) const;
};

// ---- Expressions ----

struct ConstExpr : Expr {
  TemplateValue value;
  TemplateValue eval(Runtime& rt) const override;
};
struct NameExpr : Expr {
  int id = 0;
  TemplateValue eval(Runtime& rt) const override;
};
struct AttrExpr : Expr {
  ExprPtr object;
  std::string name;
  TemplateValue eval(Runtime& rt) const override;
};
struct ItemExpr : Expr {
  ExprPtr object;
  ExprPtr key;
  TemplateValue eval(Runtime& rt) const override;
};
struct SliceExpr : Expr {
  ExprPtr object, start, stop, step;  // bounds may be null
  TemplateValue eval(Runtime& rt) const override;
};
struct CallExpr : Expr {
  ExprPtr callee;
  Arguments args;
  TemplateValue eval(Runtime& rt) const override;
};
struct MethodCallExpr : Expr {
  ExprPtr object;
  std::string name;
  Arguments args;
  TemplateValue eval(Runtime& rt) const override;
};
struct FilterExpr : Expr {
  ExprPtr value;
  FilterFn filter = nullptr;
  Arguments args;
  TemplateValue eval(Runtime& rt) const override;
};
struct TestExpr : Expr {
  ExprPtr value;
  TestFn test = nullptr;
  Arguments args;
  TemplateValue eval(Runtime& rt) const override;
};
struct NotExpr : Expr {
  ExprPtr operand;
  TemplateValue eval(Runtime& rt) const override;
};
struct NegExpr : Expr {
  ExprPtr operand;
  bool plus = false;
  TemplateValue eval(Runtime& rt) const override;
};
struct BinaryExpr : Expr {
  BinaryOp op = BinaryOp::add;
  ExprPtr left, right;
  TemplateValue eval(Runtime& rt) const override;
};
struct AndExpr : Expr {
  ExprPtr left, right;
  TemplateValue eval(Runtime& rt) const override;
};
struct OrExpr : Expr {
  ExprPtr left, right;
  TemplateValue eval(Runtime& rt) const override;
};
struct CompareExpr : Expr {
  enum class Op { eq, ne, lt, le, gt, ge, in, notIn };
  ExprPtr first;
  std::vector<std::pair<Op, ExprPtr>> rest;
  TemplateValue eval(Runtime& rt) const override;
};
struct ConcatExpr : Expr {
  std::vector<ExprPtr> parts;
  TemplateValue eval(Runtime& rt) const override;
};
struct CondExpr : Expr {
  ExprPtr test, then, otherwise;  // otherwise may be null
  TemplateValue eval(Runtime& rt) const override;
};
struct ListExpr : Expr {
  std::vector<ExprPtr> items;
  bool tuple = false;
  TemplateValue eval(Runtime& rt) const override;
};
struct DictExpr : Expr {
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
  TemplateValue eval(Runtime& rt) const override;
};

// Whether `needle in haystack`.
bool contains(const TemplateValue& haystack, const TemplateValue& needle);

// ---- Assignment targets ----

struct Target {
  std::vector<int> names;  // one name, or several for unpacking
  bool tuple = false;
  int namespaceId = -1;  // `ns.attr`: the namespace's name id, and attribute
  std::string attribute;
  void assign(Runtime& rt, TemplateValue value, int line) const;
};

// ---- Statements ----

struct DataStmt : Stmt {
  std::string text;
  Flow exec(Runtime& rt) const override;
};
struct PrintStmt : Stmt {
  ExprPtr value;
  Flow exec(Runtime& rt) const override;
};
struct IfStmt : Stmt {
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
  Flow exec(Runtime& rt) const override;
};
struct ForStmt : Stmt {
  Target target;
  ExprPtr iterable;
  ExprPtr filter;  // may be null
  Body body;
  Body otherwise;
  int loopId = 0;
  Flow exec(Runtime& rt) const override;
};
struct SetStmt : Stmt {
  Target target;
  ExprPtr value;
  Flow exec(Runtime& rt) const override;
};
struct SetBlockStmt : Stmt {
  Target target;
  Body body;
  std::vector<std::pair<FilterFn, Arguments>> filters;
  Flow exec(Runtime& rt) const override;
};
struct MacroStmt : Stmt {
  int nameId = 0;
  std::string name;
  std::vector<int> params;
  std::vector<ExprPtr> defaults;  // one per parameter; null where there is none
  Body body;
  Flow exec(Runtime& rt) const override;
};
struct LoopControlStmt : Stmt {
  bool isBreak = true;
  Flow exec(Runtime& rt) const override;
};

// Builds the program of a template. Throws TemplateError.
std::shared_ptr<const Program> parseTemplate(std::string_view source, const TemplateLimits& limits);

}  // namespace parlix::inference::tmpl
