// The binding list's stored form and the option and gesture tables.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Input/HotkeyBinding.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using nlohmann::json;

TEST(HotkeyBindingTest, ListRoundTripsInTheStoredForm) {
  const Uuid a = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const Uuid b = *Uuid::parse("11111111-2222-3333-4444-555555555555");
  const Uuid c = *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  const std::vector<HotkeyBinding> list = {{a, HotkeyBindingType::modifier(HotkeyOption::rightOption)},
                                           {b, HotkeyBindingType::custom("N1")},
                                           {c, HotkeyBindingType::mediaKey(MediaKeyGesture::doubleClick)}};
  const json stored = encodeBindings(list);
  EXPECT_EQ(stored, json::parse(R"([
    {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":{"modifier":{"_0":"rightOption"}}},
    {"id":"11111111-2222-3333-4444-555555555555","type":{"custom":{"name":"N1"}}},
    {"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","type":{"mediaKey":{"_0":"doubleClick"}}}])"));
  EXPECT_EQ(decodeBindings(stored), list);
  // Lower-case ids and keys beside the one that counts are accepted.
  EXPECT_EQ(decodeBindings(json::parse(R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","extra":1,
                                           "type":{"modifier":{"_0":"rightOption"},"other":true}}])"))
                .front()
                .type,
            HotkeyBindingType::modifier(HotkeyOption::rightOption));
}

TEST(HotkeyBindingTest, AnyBadEntryFailsTheWholeList) {
  const struct { const char* name; const char* text; const char* message; } kCases[] = {
      {"two kinds", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":{"modifier":{"_0":"fn"},"custom":{"name":"x"}}}])",
       "Invalid number of keys found, expected one."},
      {"no kind", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":{}}])",
       "Invalid number of keys found, expected one."},
      {"unknown option", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":{"modifier":{"_0":"capsLock"}}}])", nullptr},
      {"unknown gesture", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":{"mediaKey":{"_0":"tripleClick"}}}])", nullptr},
      {"bad id", R"([{"id":"nope","type":{"custom":{"name":"x"}}}])", nullptr},
      {"second entry bad", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":{"custom":{"name":"x"}}}, 3])", nullptr},
      {"not a list", R"({"id":"x"})", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      decodeBindings(json::parse(c.text));
      ADD_FAILURE() << "decoded";
    } catch (const SharedError& e) {
      EXPECT_EQ(e.errorCase(), SharedError::Case::decodingFailed);
      if (c.message) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
}

TEST(HotkeyBindingTest, OptionTablesKeepTheirTextsAndKeyCodes) {
  EXPECT_EQ(HotkeyOptions::allCases().size(), 10u);
  EXPECT_EQ(HotkeyOptions::allCases().front(), HotkeyOption::none);
  EXPECT_EQ(HotkeyOptions::keyCode(HotkeyOption::rightOption), 61);
  EXPECT_EQ(HotkeyOptions::keyCode(HotkeyOption::none), std::nullopt);
  EXPECT_EQ(HotkeyOptions::shortLabel(HotkeyOption::rightOption), "右⌥");
  EXPECT_EQ(HotkeyOptions::displayName(HotkeyOption::rightOption), "右 Option (⌥)");
  EXPECT_EQ(HotkeyOptions::shortLabel(HotkeyOption::rightCommand), "右⌘");
  EXPECT_EQ(HotkeyOptions::modifierFlag(HotkeyOption::leftShift), 0x20000u);
  EXPECT_EQ(HotkeyOptions::fromRawValue("leftControl"), HotkeyOption::leftControl);
  EXPECT_EQ(HotkeyOptions::fromRawValue("LeftControl"), std::nullopt);
  EXPECT_TRUE(HotkeyOptions::unavailableReason(HotkeyOption::fn));
  EXPECT_FALSE(HotkeyOptions::unavailableReason(HotkeyOption::rightOption));
  EXPECT_EQ(mediaKeyLabel(MediaKeyGesture::volumeDown), "耳机线控 · 音量 −");
  EXPECT_EQ(shortcutName("abc"), "hotkey.binding.abc");
  EXPECT_EQ(pressModeFromRawValue("handsFree"), PressMode::handsFree);
  EXPECT_EQ(pressModeFromRawValue("hold"), std::nullopt);
}

}  // namespace
}  // namespace parlix
