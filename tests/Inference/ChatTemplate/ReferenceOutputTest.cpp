// Every case of cases.json rendered byte for byte as the reference engine renders it, and
// failing where it fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Inference/ChatTemplate/ChatTemplate.h"

namespace parlix::inference {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChatTemplateReferenceTest, RendersEveryCaseAsTheReferenceEngine) {
  const std::string dir = PARLIX_CHAT_TEMPLATE_CASES;
  const auto cases = nlohmann::ordered_json::parse(readFile(dir + "/cases.json"));
  const auto expected = nlohmann::json::parse(readFile(PARLIX_CHAT_TEMPLATE_REFERENCE));
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const std::string source =
        c.contains("template") ? c["template"].get<std::string>() : readFile(dir + "/templates/" + c["file"].get<std::string>());
    const auto& want = expected.at(name);
    try {
      const std::string got = ChatTemplate::compile(source).render(c["variables"]);
      if (want.contains("error")) {
        ADD_FAILURE() << "rendered where the reference fails with " << want["error"] << "\n got: " << got;
      } else {
        EXPECT_EQ(got, want["output"].get<std::string>());
      }
    } catch (const TemplateError& e) {
      if (!want.contains("error")) ADD_FAILURE() << "failed where the reference renders: " << e.what();
    }
  }
}

}  // namespace
}  // namespace parlix::inference
