// Hostile templates stopped by the limits with a clear error, nothing outside the given
// values reachable, and finding a model folder's template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Inference/ChatTemplate/ChatTemplate.h"

namespace parlix::inference {
namespace {

namespace fs = std::filesystem;

std::string renderOf(std::string_view source, TemplateLimits limits = {}) {
  return ChatTemplate::compile(source, limits).render(nlohmann::ordered_json::object());
}

std::string limitMessage(std::string_view source, TemplateLimits limits = {}) {
  try {
    renderOf(source, limits);
  } catch (const TemplateLimitExceeded& e) {
    return e.what();
  }
  return "no limit reached";
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ChatTemplateLimitsTest, HostileTemplatesStopAtTheirLimit) {
  const TemplateLimits small{.maxSteps = 100000, .maxDepth = 32, .maxOutputBytes = 1 << 16, .maxSourceBytes = 1 << 16};
  const struct {
    const char* name;
    std::string source;
    const char* message;
  } kCases[] = {
      {"endless nested loops", "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}",
       "steps"},
      {"runaway recursion", "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}", "nested"},
      {"deep parentheses", "{{ " + repeated("(", 5000) + "1" + repeated(")", 5000) + " }}", "nested too deeply"},
      {"deep blocks", repeated("{% if true %}", 2000) + repeated("{% endif %}", 2000), "nested too deeply"},
      {"huge output", "{% for i in range(100000) %}{{ 'xxxxxxxxxx' }}{% endfor %}", "output larger"},
      {"huge string value", "{% set s = 'x' * 100000000000 %}", "value larger"},
      {"huge list value", "{% set l = [1, 2] * 100000000000 %}", "value larger"},
      {"doubling a string", "{% set ns = namespace(s='x') %}{% for i in range(64) %}{% set ns.s = ns.s + ns.s %}{% endfor %}",
       "larger"},
      {"self-containing namespace", "{% set ns = namespace() %}{% set ns.me = ns %}{{ ns }}", "nested too deeply"},
      {"big range", "{{ range(100001) | length }}", "range too big"},
      {"oversized source", std::string(70000, 'x'), "template larger"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(limitMessage(c.source, small).find(c.message), std::string::npos) << limitMessage(c.source, small);
  }
}

TEST(ChatTemplateLimitsTest, TemplatesReachNothingButTheirValues) {
  for (const char* tag : {"{% include 'x' %}", "{% import 'x' as y %}", "{% extends 'x' %}", "{% from 'x' import y %}"}) {
    EXPECT_THROW(ChatTemplate::compile(tag), TemplateError) << tag;
  }
  EXPECT_EQ(renderOf("{{ ''.__class__ }}|{{ range.__globals__ }}|{{ self }}|{{ config }}|{{ environ }}|{{ lipsum }}"),
            "|||||");
  setenv("PARLIX_TEMPLATE_SECRET", "s3cret", 1);
  EXPECT_EQ(renderOf("{{ PARLIX_TEMPLATE_SECRET }}"), "");
}

TEST(ChatTemplateLimitsTest, ErrorsNameTheirLine) {
  try {
    renderOf("line one\n{% if true %}\n{{ missing.attribute }}\n{% endif %}");
    FAIL() << "rendered";
  } catch (const TemplateError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
  try {
    ChatTemplate::compile("ok\n{{ 1 +\n}}");
    FAIL() << "compiled";
  } catch (const TemplateError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

TEST(ChatTemplateLimitsTest, ACompiledTemplateRendersOnManyThreads) {
  const auto t = ChatTemplate::compile("{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}"
                                       "{{ m }}{% endfor %}{{ ns.n }}");
  const nlohmann::ordered_json variables = {{"messages", {"a", "b", "c"}}};
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) good += t.render(variables) == "abc3";
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 1600);
}

class ChatTemplateSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(std::getenv("HOME")) / "model";
    fs::create_directories(folder);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
  fs::path folder;
};

TEST_F(ChatTemplateSourceTest, PrefersTheTemplateFileThenTheTokenizerConfig) {
  EXPECT_EQ(ChatTemplate::loadSource(folder), std::nullopt);
  write("tokenizer_config.json", R"({"bos_token": "<s>"})");
  EXPECT_EQ(ChatTemplate::loadSource(folder), std::nullopt);
  write("tokenizer_config.json", R"({"chat_template": "{{ x }}"})");
  EXPECT_EQ(ChatTemplate::loadSource(folder), "{{ x }}");
  write("tokenizer_config.json",
        R"({"chat_template": [{"name": "tool_use", "template": "T"}, {"name": "default", "template": "D"}]})");
  EXPECT_EQ(ChatTemplate::loadSource(folder), "D");
  write("chat_template.jinja", "J");
  EXPECT_EQ(ChatTemplate::loadSource(folder), "J");
  write("chat_template.jinja", std::string(2000, 'x'));
  EXPECT_THROW(ChatTemplate::loadSource(folder, 1000), TemplateLimitExceeded);
  fs::remove(folder / "chat_template.jinja");
  write("tokenizer_config.json", "{not json");
  EXPECT_THROW(ChatTemplate::loadSource(folder), TemplateError);
}

}  // namespace
}  // namespace parlix::inference
