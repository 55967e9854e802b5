// Target classification: the remote-desktop and web tables with their keyword rules, the
// text roles, and the probes that make a native field verifiable.
#include "Parlix/Input/TargetAppClassifier.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "Shared/Foundation/SharedError.h"
#include "tests/Support/FakeDesktop.h"

namespace parlix {
namespace {

using Opt = std::optional<std::string>;

TEST(TargetAppClassifierTest, RemoteDesktopClientsByTableThenByWord) {
  const struct {
    Opt id;
    std::optional<RemoteDisplayType> type;
  } kCases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"Wfica", RemoteDisplayType::citrix},
      {"WFICA", RemoteDisplayType::citrix},  // misses the case-sensitive table, hits the word
      {"org.remmina.Remmina", RemoteDisplayType::rdp},
      {"my-vnc-citrix-bridge", RemoteDisplayType::citrix},  // word order: citrix before vnc
      {"Vncviewer", RemoteDisplayType::vnc},
      {"com.example.RemoteDesktop", RemoteDisplayType::rdp},
      {"acme-remote-desktop", RemoteDisplayType::rdp},
      {"rustdesk", RemoteDisplayType::rustDesk},
      {"TeamViewer", RemoteDisplayType::teamViewer},
      {"Google-chrome", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id.value_or("<none>"));
    EXPECT_EQ(TargetAppClassifier::remoteDisplayType(c.id), c.type);
  }
}

TEST(TargetAppClassifierTest, BrowsersAndElectronAppsBySetThenByWord) {
  EXPECT_TRUE(TargetAppClassifier::isElectronOrWebApp(Opt("Google-chrome")));
  EXPECT_TRUE(TargetAppClassifier::isElectronOrWebApp(Opt("Code")));
  EXPECT_TRUE(TargetAppClassifier::isElectronOrWebApp(Opt("org.chromium.Chromium")));
  EXPECT_TRUE(TargetAppClassifier::isElectronOrWebApp(Opt("some-todesktop-app")));
  EXPECT_FALSE(TargetAppClassifier::isElectronOrWebApp(Opt("org.gnome.TextEditor")));
  EXPECT_FALSE(TargetAppClassifier::isElectronOrWebApp(std::nullopt));
}

TEST(TargetAppClassifierTest, ClassifiesByRemoteThenTextRoleThenWeb) {
  const struct {
    const char* name;
    Opt id, role, subrole;
    InjectionTargetClass expected;
  } kCases[] = {
      {"remote wins over a native field", "xfreerdp", "AXTextField", std::nullopt,
       InjectionTargetClass::remoteDesktop(RemoteDisplayType::rdp)},
      {"remote wins over a web word", "chrome-remote-desktop", "AXTextField", std::nullopt,
       InjectionTargetClass::remoteDesktop(RemoteDisplayType::rdp)},
      {"a field in a browser", "firefox", "AXTextField", std::nullopt, InjectionTargetClass::webOrElectron()},
      {"a web area elsewhere", "org.gnome.Yelp", "AXWebArea", std::nullopt, InjectionTargetClass::webOrElectron()},
      {"a button elsewhere", "org.gnome.Yelp", "AXButton", std::nullopt, InjectionTargetClass::unknown()},
      {"a text area", "org.gnome.TextEditor", "AXTextArea", std::nullopt, InjectionTargetClass::nativeAX(false)},
      {"a password field", "org.gnome.TextEditor", "AXTextField", "AXSecureTextField", InjectionTargetClass::nativeAX(false)},
      {"no element to probe", std::nullopt, "AXTextField", std::nullopt, InjectionTargetClass::nativeAX(false)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TargetAppClassifier::classify(c.id, c.role, c.subrole, nullptr, nullptr), c.expected);
  }
}

TEST(TargetAppClassifierTest, ANativeFieldIsVerifiableOnlyWhenItCanBeWrittenAndReadBack) {
  test::FakeDesktop desktop;
  AXAccess access(desktop);
  auto field = desktop.addField(100, "entry", "hello");
  platform::AccessibleElement element(field);
  auto classify = [&] {
    return TargetAppClassifier::classify(Opt("org.gnome.TextEditor"), access.role(element), access.subrole(element), &element,
                                         &access);
  };
  EXPECT_EQ(classify(), InjectionTargetClass::nativeAX(true));
  field->editable = false;  // the value cannot be set
  EXPECT_EQ(classify(), InjectionTargetClass::nativeAX(false));
  field->editable = true;
  field->text.reset();  // no text to count or read back
  EXPECT_EQ(classify(), InjectionTargetClass::nativeAX(false));
}

TEST(TargetAppClassifierTest, DescriptionsAndRawValues) {
  EXPECT_EQ(InjectionTargetClass::nativeAX(true).description(), "nativeAX(verifiable:true)");
  EXPECT_EQ(InjectionTargetClass::remoteDesktop(RemoteDisplayType::rustDesk).description(), "remoteDesktop(rustDesk)");
  EXPECT_EQ(nlohmann::json(RemoteDisplayType::teamViewer).dump(), R"("teamViewer")");
  EXPECT_EQ(nlohmann::json("screenSharing").get<RemoteDisplayType>(), RemoteDisplayType::screenSharing);
  EXPECT_THROW(nlohmann::json("RustDesk").get<RemoteDisplayType>(), SharedError);
  EXPECT_FALSE(kRemoteDisplayTypeTable.parse("CITRIX"));
}

}  // namespace
}  // namespace parlix
