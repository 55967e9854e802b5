// The parser: tokens to statements and expressions, with the template language's
// precedence (conditional, or, and, not, comparisons, + -, ~, * / // %, **, unary, then
// attribute, item, call, filter and test postfixes).
#include <algorithm>
#include <initializer_list>

#include "Inference/ChatTemplate/TemplateAst.h"
#include "Inference/ChatTemplate/TemplateError.h"
#include "Inference/ChatTemplate/TemplateLexer.h"

namespace parlix::inference::tmpl {
namespace {

template <class T>
std::unique_ptr<T> make(int line) {
  auto node = std::make_unique<T>();
  node->line = line;
  return node;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, Program& program) : tokens_(std::move(tokens)), program_(program) {}

  Body parseTemplate() {
    Body body = subparse({});
    if (cur().type != TokenType::eof) fail("unexpected '" + describe(cur()) + "'");
    return body;
  }

 private:
  // ---- Token stream ----

  const Token& cur() const { return tokens_[pos_]; }
  const Token& look(std::size_t ahead = 1) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  void next() {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  bool isOp(std::string_view op) const { return cur().type == TokenType::op && cur().text == op; }
  bool isName(std::string_view name) const { return cur().type == TokenType::name && cur().text == name; }
  bool skipOp(std::string_view op) {
    if (!isOp(op)) return false;
    next();
    return true;
  }
  bool skipName(std::string_view name) {
    if (!isName(name)) return false;
    next();
    return true;
  }
  void expectOp(std::string_view op) {
    if (!skipOp(op)) fail("expected '" + std::string(op) + "', got '" + describe(cur()) + "'");
  }
  void expect(TokenType type, std::string_view what) {
    if (cur().type != type) fail("expected " + std::string(what) + ", got '" + describe(cur()) + "'");
    next();
  }
  std::string expectName() {
    if (cur().type != TokenType::name) fail("expected a name, got '" + describe(cur()) + "'");
    std::string name = cur().text;
    next();
    return name;
  }
  static std::string describe(const Token& t) {
    switch (t.type) {
      case TokenType::eof: return "end of template";
      case TokenType::blockEnd: return "end of statement block";
      case TokenType::variableEnd: return "end of print statement";
      case TokenType::blockBegin: return "begin of statement block";
      case TokenType::variableBegin: return "begin of print statement";
      default: return t.text;
    }
  }
  [[noreturn]] void fail(const std::string& message) const {
    throw TemplateError("template syntax error at line " + std::to_string(cur().line) + ": " + message);
  }

  class Nesting {
   public:
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.depth_ > p_.program_.limits.maxDepth * 4) {
        throw TemplateLimitExceeded("template nested too deeply at line " + std::to_string(p_.cur().line));
      }
    }
    ~Nesting() { --p_.depth_; }

   private:
    Parser& p_;
  };

  // ---- Statements ----

  // Statements until a block whose tag is one of `endTags`; the stream is left at that tag
  // name (inside the block).
  Body subparse(std::initializer_list<std::string_view> endTags) {
    Nesting nesting(*this);
    Body body;
    while (true) {
      const Token& t = cur();
      if (t.type == TokenType::eof) {
        if (endTags.size() != 0) fail("unexpected end of template, expected '" + std::string(*endTags.begin()) + "'");
        return body;
      }
      if (t.type == TokenType::data) {
        auto data = make<DataStmt>(t.line);
        data->text = t.text;
        body.push_back(std::move(data));
        next();
      } else if (t.type == TokenType::variableBegin) {
        next();
        auto print = make<PrintStmt>(cur().line);
        print->value = parseTuple(true, {});
        expect(TokenType::variableEnd, "end of print statement");
        body.push_back(std::move(print));
      } else if (t.type == TokenType::blockBegin) {
        next();
        if (cur().type == TokenType::name &&
            std::find(endTags.begin(), endTags.end(), std::string_view(cur().text)) != endTags.end()) {
          return body;
        }
        body.push_back(parseStatement());
      } else {
        fail("unexpected '" + describe(t) + "'");
      }
    }
  }

  // Statements after the current tag's block end, up to one of `endTags`.
  Body parseBlockBody(std::initializer_list<std::string_view> endTags) {
    expect(TokenType::blockEnd, "end of statement block");
    return subparse(endTags);
  }

  void expectBlockEnd() { expect(TokenType::blockEnd, "end of statement block"); }

  StmtPtr parseStatement() {
    if (cur().type != TokenType::name) fail("tag name expected");
    const std::string tag = cur().text;
    const int line = cur().line;
    if (tag == "if") return parseIf();
    if (tag == "for") return parseFor();
    if (tag == "set") return parseSet();
    if (tag == "macro") return parseMacro();
    if (tag == "break" || tag == "continue") {
      if (loopDepth_ == 0) fail("'" + tag + "' outside a loop");
      next();
      expectBlockEnd();
      auto stmt = make<LoopControlStmt>(line);
      stmt->isBreak = tag == "break";
      return stmt;
    }
    fail("unknown tag '" + tag + "'");
  }

  StmtPtr parseIf() {
    auto stmt = make<IfStmt>(cur().line);
    next();
    while (true) {
      ExprPtr test = parseTuple(false, {});
      Body body = parseBlockBody({"elif", "else", "endif"});
      stmt->branches.emplace_back(std::move(test), std::move(body));
      const std::string tag = cur().text;
      next();
      if (tag == "elif") continue;
      if (tag == "else") {
        stmt->otherwise = parseBlockBody({"endif"});
        next();
      }
      expectBlockEnd();
      return stmt;
    }
  }

  StmtPtr parseFor() {
    auto stmt = make<ForStmt>(cur().line);
    next();
    stmt->target = parseTarget(false, {"in"});
    if (!skipName("in")) fail("expected 'in'");
    stmt->iterable = parseTuple(false, {"recursive"});
    if (skipName("if")) stmt->filter = parseExpression(true);
    if (isName("recursive")) fail("recursive loops are not supported");
    stmt->loopId = program_.intern("loop");
    ++loopDepth_;
    stmt->body = parseBlockBody({"endfor", "else"});
    --loopDepth_;
    const std::string tag = cur().text;
    next();
    if (tag == "else") {
      stmt->otherwise = parseBlockBody({"endfor"});
      next();
    }
    expectBlockEnd();
    return stmt;
  }

  StmtPtr parseSet() {
    const int line = cur().line;
    next();
    Target target = parseTarget(true, {});
    if (skipOp("=")) {
      auto stmt = make<SetStmt>(line);
      stmt->target = std::move(target);
      stmt->value = parseTuple(true, {});
      expectBlockEnd();
      return stmt;
    }
    auto stmt = make<SetBlockStmt>(line);
    stmt->target = std::move(target);
    while (skipOp("|")) {
      const std::string name = expectName();
      FilterFn filter = findFilter(name);
      if (!filter) fail("no filter named '" + name + "'");
      Arguments args;
      if (isOp("(")) args = parseCallArgs();
      stmt->filters.emplace_back(filter, std::move(args));
    }
    stmt->body = parseBlockBody({"endset"});
    next();
    expectBlockEnd();
    return stmt;
  }

  StmtPtr parseMacro() {
    auto stmt = make<MacroStmt>(cur().line);
    next();
    stmt->name = expectName();
    stmt->nameId = program_.intern(stmt->name);
    expectOp("(");
    while (!isOp(")")) {
      if (!stmt->params.empty()) expectOp(",");
      if (isOp(")")) break;
      stmt->params.push_back(program_.intern(expectName()));
      stmt->defaults.push_back(skipOp("=") ? parseExpression(true) : nullptr);
    }
    expectOp(")");
    const int savedLoops = std::exchange(loopDepth_, 0);
    stmt->body = parseBlockBody({"endmacro"});
    loopDepth_ = savedLoops;
    next();
    if (cur().type == TokenType::name) next();  // {% endmacro name %}
    expectBlockEnd();
    return stmt;
  }

  Target parseTarget(bool withNamespace, std::initializer_list<std::string_view> endNames) {
    Target target;
    const bool parenthesised = skipOp("(");
    while (true) {
      const std::string name = expectName();
      if (withNamespace && isOp(".") && target.names.empty()) {
        next();
        target.namespaceId = program_.intern(name);
        target.attribute = expectName();
        return target;
      }
      target.names.push_back(program_.intern(name));
      if (!skipOp(",")) break;
      target.tuple = true;
      if ((parenthesised && isOp(")")) || cur().type != TokenType::name ||
          std::find(endNames.begin(), endNames.end(), std::string_view(cur().text)) != endNames.end()) {
        break;
      }
    }
    if (parenthesised) {
      expectOp(")");
      target.tuple = true;
    }
    return target;
  }

  // ---- Expressions ----

  bool isTupleEnd(std::initializer_list<std::string_view> extraEnd) const {
    const TokenType type = cur().type;
    if (type == TokenType::variableEnd || type == TokenType::blockEnd || type == TokenType::eof) return true;
    if (isOp(")")) return true;
    return type == TokenType::name &&
           std::find(extraEnd.begin(), extraEnd.end(), std::string_view(cur().text)) != extraEnd.end();
  }

  ExprPtr parseTuple(bool withCondition, std::initializer_list<std::string_view> extraEnd,
                     bool explicitParentheses = false) {
    const int line = cur().line;
    std::vector<ExprPtr> items;
    bool isTuple = false;
    while (true) {
      if (!items.empty()) expectOp(",");
      if (isTupleEnd(extraEnd)) break;
      items.push_back(parseExpression(withCondition));
      if (isOp(",")) {
        isTuple = true;
      } else {
        break;
      }
    }
    if (!isTuple) {
      if (!items.empty()) return std::move(items.front());
      if (!explicitParentheses) fail("expected an expression, got '" + describe(cur()) + "'");
    }
    auto list = make<ListExpr>(line);
    list->items = std::move(items);
    list->tuple = true;
    return list;
  }

  ExprPtr parseExpression(bool withCondition) {
    Nesting nesting(*this);
    return withCondition ? parseCondition() : parseOr();
  }

  ExprPtr parseCondition() {
    ExprPtr expr = parseOr();
    while (isName("if")) {
      const int line = cur().line;
      next();
      auto cond = make<CondExpr>(line);
      cond->test = parseOr();
      cond->then = std::move(expr);
      if (skipName("else")) cond->otherwise = parseCondition();
      expr = std::move(cond);
    }
    return expr;
  }

  ExprPtr parseOr() {
    ExprPtr left = parseAnd();
    while (isName("or")) {
      auto node = make<OrExpr>(cur().line);
      next();
      node->left = std::move(left);
      node->right = parseAnd();
      left = std::move(node);
    }
    return left;
  }

  ExprPtr parseAnd() {
    ExprPtr left = parseNot();
    while (isName("and")) {
      auto node = make<AndExpr>(cur().line);
      next();
      node->left = std::move(left);
      node->right = parseNot();
      left = std::move(node);
    }
    return left;
  }

  ExprPtr parseNot() {
    if (isName("not")) {
      Nesting nesting(*this);
      auto node = make<NotExpr>(cur().line);
      next();
      node->operand = parseNot();
      return node;
    }
    return parseCompare();
  }

  ExprPtr parseCompare() {
    const int line = cur().line;
    ExprPtr first = parseMath1();
    std::vector<std::pair<CompareExpr::Op, ExprPtr>> rest;
    while (true) {
      using Op = CompareExpr::Op;
      std::optional<Op> op;
      if (cur().type == TokenType::op) {
        const std::string& t = cur().text;
        if (t == "==") op = Op::eq;
        else if (t == "!=") op = Op::ne;
        else if (t == "<") op = Op::lt;
        else if (t == "<=") op = Op::le;
        else if (t == ">") op = Op::gt;
        else if (t == ">=") op = Op::ge;
        if (op) next();
      } else if (isName("in")) {
        op = Op::in;
        next();
      } else if (isName("not") && look().type == TokenType::name && look().text == "in") {
        op = Op::notIn;
        next();
        next();
      }
      if (!op) break;
      rest.emplace_back(*op, parseMath1());
    }
    if (rest.empty()) return first;
    auto node = make<CompareExpr>(line);
    node->first = std::move(first);
    node->rest = std::move(rest);
    return node;
  }

  ExprPtr binary(BinaryOp op, ExprPtr left, ExprPtr right, int line) {
    auto node = make<BinaryExpr>(line);
    node->op = op;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  ExprPtr parseMath1() {
    ExprPtr left = parseConcat();
    while (isOp("+") || isOp("-")) {
      const BinaryOp op = isOp("+") ? BinaryOp::add : BinaryOp::sub;
      const int line = cur().line;
      next();
      left = binary(op, std::move(left), parseConcat(), line);
    }
    return left;
  }

  ExprPtr parseConcat() {
    const int line = cur().line;
    ExprPtr first = parseMath2();
    if (!isOp("~")) return first;
    auto node = make<ConcatExpr>(line);
    node->parts.push_back(std::move(first));
    while (skipOp("~")) node->parts.push_back(parseMath2());
    return node;
  }

  ExprPtr parseMath2() {
    ExprPtr left = parsePow();
    while (true) {
      std::optional<BinaryOp> op;
      if (isOp("*")) op = BinaryOp::mul;
      else if (isOp("/")) op = BinaryOp::div;
      else if (isOp("//")) op = BinaryOp::floorDiv;
      else if (isOp("%")) op = BinaryOp::mod;
      if (!op) return left;
      const int line = cur().line;
      next();
      left = binary(*op, std::move(left), parsePow(), line);
    }
  }

  ExprPtr parsePow() {
    ExprPtr left = parseUnary(true);
    while (isOp("**")) {
      const int line = cur().line;
      next();
      left = binary(BinaryOp::pow, std::move(left), parseUnary(true), line);
    }
    return left;
  }

  ExprPtr parseUnary(bool withFilter) {
    Nesting nesting(*this);
    ExprPtr node;
    if (isOp("-") || isOp("+")) {
      auto neg = make<NegExpr>(cur().line);
      neg->plus = isOp("+");
      next();
      neg->operand = parseUnary(false);
      node = std::move(neg);
    } else {
      node = parsePrimary();
    }
    node = parsePostfix(std::move(node));
    if (withFilter) node = parseFilterExpression(std::move(node));
    return node;
  }

  ExprPtr constant(TemplateValue value, int line) {
    auto node = make<ConstExpr>(line);
    node->value = std::move(value);
    return node;
  }

  ExprPtr parsePrimary() {
    const Token& t = cur();
    const int line = t.line;
    switch (t.type) {
      case TokenType::name: {
        const std::string name = t.text;
        next();
        if (name == "true" || name == "True") return constant(true, line);
        if (name == "false" || name == "False") return constant(false, line);
        if (name == "none" || name == "None") return constant(TemplateValue::none(), line);
        auto node = make<NameExpr>(line);
        node->id = program_.intern(name);
        return node;
      }
      case TokenType::string: {
        std::string text;
        while (cur().type == TokenType::string) {
          text += cur().text;
          next();
        }
        return constant(TemplateValue(std::move(text)), line);
      }
      case TokenType::integer: {
        const int64_t v = t.integer;
        next();
        return constant(v, line);
      }
      case TokenType::floating: {
        const double v = t.floating;
        next();
        return constant(v, line);
      }
      case TokenType::op:
        if (t.text == "(") {
          next();
          ExprPtr inner = parseTuple(true, {}, true);
          expectOp(")");
          return inner;
        }
        if (t.text == "[") return parseList();
        if (t.text == "{") return parseDict();
        [[fallthrough]];
      default:
        fail("unexpected '" + describe(t) + "'");
    }
  }

  ExprPtr parseList() {
    auto node = make<ListExpr>(cur().line);
    expectOp("[");
    while (!isOp("]")) {
      if (!node->items.empty()) expectOp(",");
      if (isOp("]")) break;
      node->items.push_back(parseExpression(true));
    }
    expectOp("]");
    return node;
  }

  ExprPtr parseDict() {
    auto node = make<DictExpr>(cur().line);
    expectOp("{");
    while (!isOp("}")) {
      if (!node->items.empty()) expectOp(",");
      if (isOp("}")) break;
      ExprPtr key = parseExpression(true);
      expectOp(":");
      node->items.emplace_back(std::move(key), parseExpression(true));
    }
    expectOp("}");
    return node;
  }

  ExprPtr parsePostfix(ExprPtr node) {
    while (true) {
      if (isOp(".") || isOp("[")) {
        node = parseSubscript(std::move(node));
      } else if (isOp("(")) {
        node = parseCall(std::move(node));
      } else {
        return node;
      }
    }
  }

  ExprPtr parseFilterExpression(ExprPtr node) {
    while (true) {
      if (isOp("|")) {
        node = parseFilter(std::move(node));
      } else if (isName("is")) {
        node = parseTest(std::move(node));
      } else if (isOp("(")) {
        node = parseCall(std::move(node));
      } else {
        return node;
      }
    }
  }

  ExprPtr parseSubscript(ExprPtr object) {
    const int line = cur().line;
    if (skipOp(".")) {
      if (cur().type == TokenType::name) {
        auto node = make<AttrExpr>(line);
        node->object = std::move(object);
        node->name = cur().text;
        next();
        return node;
      }
      if (cur().type != TokenType::integer) fail("expected name or number");
      auto node = make<ItemExpr>(line);
      node->object = std::move(object);
      node->key = constant(cur().integer, line);
      next();
      return node;
    }
    expectOp("[");
    std::vector<ExprPtr> args;
    std::unique_ptr<SliceExpr> slice;
    while (!isOp("]")) {
      if (!args.empty() || slice) expectOp(",");
      ExprPtr start;
      if (!isOp(":")) {
        start = parseExpression(true);
        if (!isOp(":")) {
          args.push_back(std::move(start));
          continue;
        }
      }
      if (slice || !args.empty()) fail("only one slice per subscript is supported");
      next();  // the first ':'
      slice = make<SliceExpr>(line);
      slice->start = std::move(start);
      if (!isOp(":") && !isOp("]") && !isOp(",")) slice->stop = parseExpression(true);
      if (skipOp(":")) {
        if (!isOp("]") && !isOp(",")) slice->step = parseExpression(true);
      }
    }
    expectOp("]");
    if (slice) {
      if (!args.empty()) fail("only one slice per subscript is supported");
      slice->object = std::move(object);
      return slice;
    }
    auto node = make<ItemExpr>(line);
    node->object = std::move(object);
    if (args.size() == 1) {
      node->key = std::move(args.front());
    } else {
      auto tuple = make<ListExpr>(line);
      tuple->items = std::move(args);
      tuple->tuple = true;
      node->key = std::move(tuple);
    }
    return node;
  }

  Arguments parseCallArgs() {
    Arguments args;
    expectOp("(");
    bool needComma = false;
    while (!isOp(")")) {
      if (needComma) {
        expectOp(",");
        if (isOp(")")) break;
      }
      if (isOp("*") || isOp("**")) fail("argument unpacking is not supported");
      if (cur().type == TokenType::name && look().type == TokenType::op && look().text == "=") {
        Keyword kw;
        kw.name = cur().text;
        next();
        next();
        kw.value = parseExpression(true);
        args.keyword.push_back(std::move(kw));
      } else {
        if (!args.keyword.empty()) fail("positional argument after keyword argument");
        args.positional.push_back(parseExpression(true));
      }
      needComma = true;
    }
    expectOp(")");
    return args;
  }

  ExprPtr parseCall(ExprPtr callee) {
    const int line = cur().line;
    Arguments args = parseCallArgs();
    if (auto* attr = dynamic_cast<AttrExpr*>(callee.get())) {
      auto node = make<MethodCallExpr>(line);
      node->object = std::move(attr->object);
      node->name = attr->name;
      node->args = std::move(args);
      return node;
    }
    auto node = make<CallExpr>(line);
    node->callee = std::move(callee);
    node->args = std::move(args);
    return node;
  }

  std::string dottedName() {
    std::string name = expectName();
    while (skipOp(".")) name += "." + expectName();
    return name;
  }

  ExprPtr parseFilter(ExprPtr value) {
    while (isOp("|")) {
      const int line = cur().line;
      next();
      const std::string name = dottedName();
      auto node = make<FilterExpr>(line);
      node->filter = findFilter(name);
      if (!node->filter) fail("no filter named '" + name + "'");
      node->value = std::move(value);
      if (isOp("(")) node->args = parseCallArgs();
      value = std::move(node);
    }
    return value;
  }

  ExprPtr parseTest(ExprPtr value) {
    const int line = cur().line;
    next();  // is
    const bool negated = skipName("not");
    const std::string name = dottedName();
    auto node = make<TestExpr>(line);
    node->test = findTest(name);
    if (!node->test) fail("no test named '" + name + "'");
    node->value = std::move(value);
    const Token& t = cur();
    if (isOp("(")) {
      node->args = parseCallArgs();
    } else if ((t.type == TokenType::name || t.type == TokenType::string || t.type == TokenType::integer ||
                t.type == TokenType::floating || isOp("[") || isOp("{")) &&
               !isName("else") && !isName("or") && !isName("and")) {
      if (isName("is")) fail("tests cannot be chained with 'is'");
      node->args.positional.push_back(parsePostfix(parsePrimary()));
    }
    if (!negated) return node;
    auto notNode = make<NotExpr>(line);
    notNode->operand = std::move(node);
    return notNode;
  }

  std::vector<Token> tokens_;
  Program& program_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int loopDepth_ = 0;
};

}  // namespace

std::shared_ptr<const Program> parseTemplate(std::string_view source, const TemplateLimits& limits) {
  if (source.size() > limits.maxSourceBytes) {
    throw TemplateLimitExceeded("template larger than " + std::to_string(limits.maxSourceBytes) + " bytes");
  }
  auto program = std::make_shared<Program>();
  program->limits = limits;
  Parser parser(tokenize(source, {}), *program);
  program->body = parser.parseTemplate();
  installGlobals(*program);
  return program;
}

}  // namespace parlix::inference::tmpl
