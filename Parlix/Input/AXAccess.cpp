// The accessibility bus's roles, states and text read as accessibility attributes.
#include "Parlix/Input/AXAccess.h"

#include <sstream>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr std::size_t kAncestorLimit = 64;

bool oneOf(const std::string& value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (value == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> AXAccess::role(const AccessibleElement& e) {
  auto name = busRole(e);
  if (!name) return std::nullopt;
  const std::string& r = *name;
  if (r == "text" || r == "entry") {
    auto states = bus_.states(e);
    return states && states->multiLine ? "AXTextArea" : "AXTextField";
  }
  if (r == "password text") return "AXTextField";
  if (r == "terminal") return "AXTextArea";
  if (r == "combo box") return "AXComboBox";
  if (oneOf(r, {"document web", "document frame", "document email"})) return "AXWebArea";
  if (oneOf(r, {"label", "static", "caption", "paragraph", "heading", "description value"})) return "AXStaticText";
  if (oneOf(r, {"push button", "toggle button", "button"})) return "AXButton";
  if (oneOf(r, {"list", "list box"})) return "AXList";
  if (oneOf(r, {"table", "tree table"})) return "AXTable";
  if (r == "tree") return "AXOutline";
  if (r == "scroll pane") return "AXScrollArea";
  if (oneOf(r, {"frame", "window", "dialog", "alert", "file chooser"})) return "AXWindow";
  if (r == "application") return "AXApplication";
  if (r == "link") return "AXLink";
  if (r == "image") return "AXImage";
  return "AXGroup";
}

std::optional<std::string> AXAccess::subrole(const AccessibleElement& e) {
  auto name = busRole(e);
  if (name && *name == "password text") return "AXSecureTextField";
  return std::nullopt;
}

std::optional<std::string> AXAccess::value(const AccessibleElement& e) {
  auto text = bus_.text(e);
  if (!text) return std::nullopt;
  auto name = busRole(e);
  if (name && oneOf(*name, {"label", "static", "caption", "paragraph", "heading", "description value"})) {
    // Links and other embedded objects stand in the text as U+FFFC; they are no text.
    std::string clean;
    for (std::size_t i = 0; i < text->size();) {
      if (text->compare(i, 3, "\xEF\xBF\xBC") == 0) {
        i += 3;
      } else {
        clean += (*text)[i++];
      }
    }
    return clean;
  }
  return text;
}

std::optional<AXTextSelectionRange> AXAccess::selectedTextRange(const AccessibleElement& e) {
  if (auto selection = bus_.selection(e)) return AXTextSelectionRange{selection->location, selection->length};
  auto caret = bus_.caretOffset(e);
  if (!caret) return std::nullopt;
  return AXTextSelectionRange{*caret, 0};
}

std::optional<int64_t> AXAccess::numberOfCharacters(const AccessibleElement& e) { return bus_.characterCount(e); }

bool AXAccess::isValueSettable(const AccessibleElement& e) { return bus_.isEditable(e); }

bool AXAccess::isSelectedTextRangeSettable(const AccessibleElement& e) {
  return bus_.isEditable(e) && bus_.caretOffset(e).has_value();
}

bool AXAccess::setValue(const AccessibleElement& e, const std::string& value) { return bus_.setTextContents(e, value); }

bool AXAccess::setSelectedTextRange(const AccessibleElement& e, AXTextSelectionRange range) {
  return bus_.setSelection(e, {range.location, range.length});
}

std::optional<std::string> AXAccess::identifier(const AccessibleElement& e) { return bus_.identifier(e); }

std::optional<AccessibleElement> AXAccess::window(const AccessibleElement& e) {
  std::optional<AccessibleElement> node = bus_.parent(e);
  for (std::size_t i = 0; node && i < kAncestorLimit; ++i) {
    if (role(*node) == "AXWindow") return node;
    auto above = bus_.parent(*node);
    // The top-level child of the application is its window, whatever role it claims.
    if (above && busRole(*above) == "application") return node;
    node = above;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> AXAccess::domClassList(const AccessibleElement& e) {
  auto attributes = bus_.attributes(e);
  auto tag = attributes.find("tag");
  auto classes = attributes.find("class");
  if (tag == attributes.end() && classes == attributes.end()) return std::nullopt;
  std::vector<std::string> out;
  if (classes != attributes.end()) {
    std::istringstream in(classes->second);
    std::string item;
    while (in >> item) out.push_back(item);
  }
  return out;
}

std::optional<AccessibleElement> AXAccess::highestEditableAncestor(const AccessibleElement& e) {
  // Web pages mark every element of an editable region editable; the region's top is
  // the last editable element below the document.
  std::optional<AccessibleElement> highest;
  std::optional<AccessibleElement> node = e;
  for (std::size_t i = 0; node && i < kAncestorLimit; ++i) {
    auto name = busRole(*node);
    if (!name || oneOf(*name, {"document web", "document frame", "application", "frame"})) break;
    auto states = bus_.states(*node);
    if (!states || !states->editable) break;
    highest = node;
    node = bus_.parent(*node);
  }
  if (!highest || !domClassList(*highest)) return std::nullopt;
  return highest;
}

bool isSecureAccessibilityField(const std::optional<std::string>& role, const std::optional<std::string>& subrole,
                                bool secureInputEnabled) {
  if (secureInputEnabled) return true;
  for (const auto* value : {&role, &subrole}) {
    if (!*value) continue;
    const std::string lower = UnicodeText::lowercased(**value);
    if (lower.find("secure") != std::string::npos || lower.find("password") != std::string::npos) return true;
  }
  return false;
}

}  // namespace parlix
