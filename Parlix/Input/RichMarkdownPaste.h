// Rich or plain paste: the kind of editing surface a paste target is, the Markdown→HTML
// conversion for the ones that render it, and what pastes into each editor taught us.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Parlix/Input/AXAccess.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

namespace platform {
class UserDefaults;
}
struct InjectionTargetSnapshot;

// Stateless apart from the learned outcomes in the user defaults; the accessibility
// probes (surface, readFieldValue) run on the accessibility thread, the rest anywhere.
class RichMarkdownPaste {
 public:
  struct Surface {
    enum class Kind { webRich, nativeRich, markdownSource, plain };
    Kind kind = Kind::plain;
    std::optional<std::string> editor;  // the recognised editor; "native", "web", "measured"
    std::optional<std::string> fontFamily;
    std::optional<double> fontSize;
    bool listEvidence = false;  // the editable web content already holds a list
    bool operator==(const Surface&) const = default;
  };
  static constexpr EnumTable<Surface::Kind, 4> kKindTable{{{
      {Surface::Kind::webRich, "webRich"},
      {Surface::Kind::nativeRich, "nativeRich"},
      {Surface::Kind::markdownSource, "markdownSource"},
      {Surface::Kind::plain, "plain"},
  }}};

  // What the classification looks at.
  struct Signals {
    std::optional<std::string> bundleId{};
    std::optional<std::string> role{};
    std::optional<std::string> subrole{};
    bool isWeb = false;
    std::vector<std::string> editorClasses{};
    std::optional<std::string> fontFamily{};
    std::optional<double> fontSize{};
  };

  // The surface of a captured target; nullopt without a target or element.
  static std::optional<Surface> surface(AXAccess& access, const InjectionTargetSnapshot* target, bool measureFont);
  static Surface classify(const Signals& signals);
  // The surface assumed for an application when no probe was made.
  static Surface fallbackSurface(const std::optional<std::string>& bundleId);
  // nullopt without a surface; otherwise whether HTML goes with the paste.
  static std::optional<bool> isRichPasteEnabled(const std::optional<Surface>& surface, const std::optional<std::string>& bundleId,
                                                platform::UserDefaults& defaults);
  // "<bundle id or ?>|<editor or kind>".
  static std::string outcomeKey(const std::optional<std::string>& bundleId, const Surface& surface);

  // The HTML to paste beside the plain text, or nullopt when plain text is the better
  // paste (a source editor or plain field, or a text with no formatting).
  static std::optional<std::string> html(std::string_view markdown, const std::optional<std::string>& bundleId,
                                         const std::optional<Surface>& surface);

  // Lines that tell a raw landing from a rendered one: bullet lines, then code spans.
  static std::vector<std::string> verificationAnchors(std::string_view markdown);
  // true: the Markdown source landed (the editor ignored the HTML); false: the rendered
  // form landed; nullopt: cannot tell.
  static std::optional<bool> landingOutcome(const std::optional<std::string>& fieldText, const std::vector<std::string>& anchors);
  static void recordOutcome(std::optional<bool> ignored, const std::string& key, platform::UserDefaults& defaults);
  // Three ignored landings and no rendered one switch the key to plain paste.
  static bool isDisabled(const std::string& key, platform::UserDefaults& defaults);
  // The field's value, unless it holds more than 50,000 characters.
  static std::optional<std::string> readFieldValue(AXAccess& access, const AccessibleElement& element);
  // What one Markdown line shows once rendered.
  static std::string visibleText(std::string_view markdownLine);

  static constexpr const char* kOutcomesKey = "richPaste.outcomes";
  static constexpr std::size_t kMaxOutcomeKeys = 300;
};

}  // namespace parlix
