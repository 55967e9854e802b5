// The AT-SPI adapter against the fixture app: the focused field found and read, edits in
// UTF-16 units whatever the toolkit counts in, the caret's rectangle, a password field
// recognised as one.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Desktop/AtspiAccessibility.h"
#include "Platform/Desktop/CaretExtents.h"
#include "tests/Support/DesktopTestSupport.h"
#include "tests/Support/FixtureApp.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::AccessibleElement;
using platform::TextRange;

// The fixture's focused field once the accessibility bus lists it.
AccessibleElement focusedField(platform::Accessibility& accessibility, pid_t pid) {
  AccessibleElement found;
  test::eventually(
      [&] {
        auto focused = test::onAccessibilityThread(accessibility, [&] { return accessibility.focusedElement(pid); });
        if (focused) found = *focused;
        return focused.has_value();
      },
      20s);
  return found;
}

TEST(AccessibilityTest, ReadsAndEditsTheFocusedFieldInUtf16Units) {
  test::FixtureApp app({"--single", "Hello world"});
  ASSERT_TRUE(app.waitUntilReady());
  auto accessibility = platform::makeAtspiAccessibility();
  AccessibleElement field = focusedField(*accessibility, app.pid());
  ASSERT_TRUE(field) << "the fixture's field never showed up with the focus";

  test::onAccessibilityThread(*accessibility, [&] {
    EXPECT_EQ(accessibility->roleName(field), "text");
    EXPECT_EQ(accessibility->processId(field), app.pid());
    EXPECT_TRUE(accessibility->isEditable(field));
    EXPECT_EQ(accessibility->text(field), "Hello world");
    EXPECT_EQ(accessibility->caretOffset(field), 11);
    EXPECT_FALSE(accessibility->selection(field));
    // An astral character counts two units before the insertion point.
    EXPECT_TRUE(accessibility->insertText(field, 5, "X😀é"));
    EXPECT_EQ(accessibility->text(field), "HelloX😀é world");
    EXPECT_EQ(accessibility->characterCount(field), 15);
    EXPECT_TRUE(accessibility->setSelection(field, TextRange{6, 3}));
    EXPECT_EQ(accessibility->selection(field), (TextRange{6, 3}));
    EXPECT_TRUE(accessibility->setSelection(field, TextRange{9, 0}));
    EXPECT_FALSE(accessibility->selection(field));
    EXPECT_EQ(accessibility->caretOffset(field), 9);

    auto caret = platform::caretExtents(*accessibility, field);
    auto frame = accessibility->frame(field);
    ASSERT_TRUE(caret);
    ASSERT_TRUE(frame);
    EXPECT_EQ(caret->width, 0);
    EXPECT_TRUE(frame->contains(caret->center())) << caret->description() << " in " << frame->description();
  });
  EXPECT_FALSE(accessibility->passwordFieldFocused());
}

TEST(AccessibilityTest, SeesThatAPasswordFieldHasTheFocus) {
  test::FixtureApp app({"--password", "--focus", "password"});
  ASSERT_TRUE(app.waitUntilReady());
  auto accessibility = platform::makeAtspiAccessibility();
  AccessibleElement field = focusedField(*accessibility, app.pid());
  ASSERT_TRUE(field);
  EXPECT_EQ(test::onAccessibilityThread(*accessibility, [&] { return accessibility->roleName(field); }), "password text");
  EXPECT_TRUE(accessibility->passwordFieldFocused());
}

}  // namespace
}  // namespace parlix
