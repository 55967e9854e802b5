// Input-completion model resolution.
#include "Parlix/Settings/ModelIDResolver.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

TEST(ModelIDResolverTest, FallsBackToAModelThatCanRun) {
  const std::string kDefault = "mlx-community/Qwen3.5-2B-OptiQ-4bit";
  const struct {
    std::optional<std::string> custom;
    bool platformModel;
    std::string expected;
  } kCases[] = {
      {std::nullopt, true, "apple.foundation"},
      {std::nullopt, false, kDefault},
      {"", true, "apple.foundation"},
      {"apple.foundation", false, kDefault},
      {"someone/forgotten-model", true, kDefault},
      {kDefault, true, kDefault},
      {kDefault, false, kDefault},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.custom.value_or("(none)") + (c.platformModel ? " with" : " without") + " the platform model");
    InputCompletionPreferences prefs;
    prefs.customModelID = c.custom;
    EXPECT_EQ(ModelIDResolver::resolve(prefs, c.platformModel), c.expected);
  }
}

}  // namespace
}  // namespace parlix
