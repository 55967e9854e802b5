// The accessibility registry lists the fixture app, and its two fields can be read and
// written through AT-SPI: what the injection and focus tests will rely on.
#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Support/FixtureApp.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

std::string take(gchar* text) {
  std::string value = text != nullptr ? text : "";
  g_free(text);
  return value;
}

bool hasState(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool result = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return result;
}

Accessible findApp(const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  Accessible found;
  const int count = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < count && !found; ++i) {
    Accessible app(atspi_accessible_get_child_at_index(desktop, i, nullptr));
    if (app && take(atspi_accessible_get_name(app.get(), nullptr)) == name) found = std::move(app);
  }
  g_object_unref(desktop);
  return found;
}

// Every node below `node` (depth-first) that offers editable text.
void collectEditable(AtspiAccessible* node, std::vector<Accessible>& out, int depth = 0) {
  if (depth > 30) return;
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (!child) continue;
    collectEditable(child.get(), out, depth + 1);
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(child.get())) {
      g_object_unref(editable);
      out.push_back(std::move(child));
    }
  }
}

std::string textOf(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return "<no text>";
  std::string value = take(atspi_text_get_text(text, 0, -1, nullptr));
  g_object_unref(text);
  return value;
}

TEST(FixtureAppTest, TheRegistryListsTheAppAndItsFieldsReadAndWriteThroughAccessibility) {
  test::FixtureApp app({"--single", "one line", "--multi", "first\nsecond"});
  ASSERT_TRUE(app.waitUntilReady()) << "the fixture app did not show its window";

  ASSERT_EQ(atspi_init(), 0);
  atspi_set_timeout(2000, 10000);  // never wait long on a hung app
  Accessible found;
  ASSERT_TRUE(test::eventually([&] { return static_cast<bool>(found = findApp("parlix-fixture-app")); }, 20s))
      << "the accessibility registry does not list the fixture app";

  std::vector<Accessible> fields;
  collectEditable(found.get(), fields);
  ASSERT_EQ(fields.size(), 2u);
  AtspiAccessible* single = nullptr;
  AtspiAccessible* multi = nullptr;
  // Qt marks the multi-line field only; the single-line one carries no line state.
  for (auto& field : fields) {
    (hasState(field.get(), ATSPI_STATE_MULTI_LINE) ? multi : single) = field.get();
  }
  ASSERT_NE(single, nullptr);
  ASSERT_NE(multi, nullptr);
  EXPECT_TRUE(hasState(single, ATSPI_STATE_FOCUSED));
  EXPECT_EQ(textOf(single), "one line");
  EXPECT_EQ(textOf(multi), "first\nsecond");

  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(single);
  EXPECT_TRUE(atspi_editable_text_set_text_contents(editable, "written through AT-SPI ✓", nullptr));
  g_object_unref(editable);
  EXPECT_EQ(textOf(single), "written through AT-SPI ✓");
  EXPECT_EQ(app.nextLine(), R"({"field":"single","text":"written through AT-SPI ✓"})");
}

}  // namespace
}  // namespace parlix
