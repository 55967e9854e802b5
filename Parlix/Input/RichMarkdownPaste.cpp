// Rich-paste surfaces, their accessibility probes, anchors and learned outcomes.
#include "Parlix/Input/RichMarkdownPaste.h"

#include <algorithm>
#include <deque>

#include <nlohmann/json.hpp>

#include "Parlix/Input/InjectionTargetSnapshot.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using Surface = RichMarkdownPaste::Surface;

constexpr int64_t kMaxReadableCharacters = 50'000;
constexpr std::size_t kListSearchLimit = 60;
constexpr std::size_t kListSearchChildren = 20;
constexpr int kListSearchDepth = 3;

const std::vector<std::string> kSourceEditorClasses{"cm-content", "cm-editor", "codemirror", "monaco-editor",
                                                    "inputarea", "ace_text-input", "xterm-helper-textarea"};
const std::vector<std::pair<std::string, std::string>> kWebEditorClasses{
    {"prosemirror", "prosemirror"}, {"tiptap", "tiptap"},     {"ql-editor", "quill"}, {"public-drafteditor-content", "draft"},
    {"ck-editor__editable", "ckeditor"}, {"editor-kit-container", "lark-editor-kit"}};
// Applications whose paste targets render HTML although no probe says so: Linux ids of
// the desktop chat clients that take Markdown.
const std::vector<std::string> kFallbackExact{"claude", "chatgpt"};  // lower-cased
const std::vector<std::string> kFallbackPrefixes{"feishu", "lark", "bytedance-"};

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The learned counters; a stored value of any other shape counts as nothing stored.
nlohmann::json readOutcomes(platform::UserDefaults& defaults) {
  auto stored = defaults.value(RichMarkdownPaste::kOutcomesKey);
  if (!stored || !stored->is_object()) return nlohmann::json::object();
  for (const auto& [key, entry] : stored->items()) {
    (void)key;
    if (!entry.is_array()) return nlohmann::json::object();
    for (const auto& count : entry) {
      if (!count.is_number_integer()) return nlohmann::json::object();
    }
  }
  return *stored;
}

bool hasListEvidence(AXAccess& access, const AccessibleElement& root) {
  std::deque<std::pair<AccessibleElement, int>> queue{{root, 0}};
  for (std::size_t visited = 0; !queue.empty() && visited < kListSearchLimit; ++visited) {
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    if (access.role(element) == "AXList") return true;
    if (depth <= kListSearchDepth) {
      for (auto& child : access.children(element, kListSearchChildren)) queue.emplace_back(std::move(child), depth + 1);
    }
  }
  return false;
}

// The font at the caret of a native text view: family and size of the character before
// the caret (the first character when the caret is at the start).
std::pair<std::optional<std::string>, std::optional<double>> caretFont(AXAccess& access, const AccessibleElement& element) {
  auto count = access.numberOfCharacters(element);
  if (!count || *count <= 0) return {};
  const int64_t caret = access.selectedTextRange(element).value_or(AXTextSelectionRange{0, 0}).location;
  const int64_t index = std::max<int64_t>(std::min(*count, caret) - 1, 0);
  auto attributes = access.bus().textAttributes(element, index);
  auto family = attributes.find("family-name");
  auto size = attributes.find("size");
  if (family == attributes.end() || family->second.empty() || size == attributes.end()) return {};
  try {
    // Toolkits write sizes as "11" or "11pt".
    return {family->second, std::stod(size->second)};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::optional<Surface> RichMarkdownPaste::surface(AXAccess& access, const InjectionTargetSnapshot* target, bool measureFont) {
  if (target == nullptr || !target->element) return std::nullopt;
  const AccessibleElement& element = *target->element;
  Signals signals;
  signals.bundleId = target->bundleId;
  signals.role = target->role ? target->role : access.role(element);
  signals.subrole = target->subrole ? target->subrole : access.subrole(element);
  const AccessibleElement root = access.highestEditableAncestor(element).value_or(element);
  if (auto classes = access.domClassList(root)) {
    signals.isWeb = true;
    signals.editorClasses = *classes;
  } else if (measureFont) {
    auto [family, size] = caretFont(access, element);
    if (family && size) {
      signals.fontFamily = family;
      signals.fontSize = size;
    }
  }
  Surface surface = classify(signals);
  if (surface.kind == Surface::Kind::webRich) surface.listEvidence = hasListEvidence(access, root);
  return surface;
}

Surface RichMarkdownPaste::classify(const Signals& signals) {
  const std::string role = signals.role.value_or("");
  const std::string subrole = signals.subrole.value_or("");
  if (subrole == "AXSecureTextField" || subrole == "AXSearchField" || role == "AXTextField" || role == "AXComboBox") {
    return {Surface::Kind::plain, std::nullopt, std::nullopt, std::nullopt, false};
  }
  std::vector<std::string> classes;
  for (const auto& c : signals.editorClasses) classes.push_back(UnicodeText::lowercased(c));
  for (const auto& source : kSourceEditorClasses) {
    if (contains(classes, source)) return {Surface::Kind::markdownSource, source, std::nullopt, std::nullopt, false};
  }
  if (signals.isWeb) {
    for (const auto& [cls, editor] : kWebEditorClasses) {
      if (contains(classes, cls)) return {Surface::Kind::webRich, editor, std::nullopt, std::nullopt, false};
    }
    return {Surface::Kind::webRich, "web", std::nullopt, std::nullopt, false};
  }
  if (role == "AXTextArea" || role == "AXTextView") {
    return {Surface::Kind::nativeRich, "native", signals.fontFamily, signals.fontSize, false};
  }
  return {Surface::Kind::plain, std::nullopt, std::nullopt, std::nullopt, false};
}

Surface RichMarkdownPaste::fallbackSurface(const std::optional<std::string>& bundleId) {
  if (bundleId) {
    const std::string id = UnicodeText::lowercased(*bundleId);
    const bool prefixed = std::any_of(kFallbackPrefixes.begin(), kFallbackPrefixes.end(),
                                      [&](const std::string& p) { return id.rfind(p, 0) == 0; });
    if (contains(kFallbackExact, id) || prefixed) return {Surface::Kind::webRich, "measured", std::nullopt, std::nullopt, false};
  }
  return {Surface::Kind::plain, std::nullopt, std::nullopt, std::nullopt, false};
}

std::optional<bool> RichMarkdownPaste::isRichPasteEnabled(const std::optional<Surface>& surface,
                                                          const std::optional<std::string>& bundleId,
                                                          platform::UserDefaults& defaults) {
  if (!surface) return std::nullopt;
  if (surface->kind == Surface::Kind::markdownSource || surface->kind == Surface::Kind::plain) return false;
  if (surface->listEvidence) return true;
  return !isDisabled(outcomeKey(bundleId, *surface), defaults);
}

std::string RichMarkdownPaste::outcomeKey(const std::optional<std::string>& bundleId, const Surface& surface) {
  return bundleId.value_or("?") + "|" + (surface.editor ? *surface.editor : std::string(kKindTable.raw(surface.kind)));
}

std::vector<std::string> RichMarkdownPaste::verificationAnchors(std::string_view markdown) {
  std::vector<std::string> anchors;
  std::size_t start = 0;
  while (start <= markdown.size()) {
    const std::size_t end = std::min(markdown.find('\n', start), markdown.size());
    const std::string_view line = UnicodeText::trimmingSpacesAndTabs(markdown.substr(start, end - start));
    if (line.rfind("- ", 0) == 0 && UnicodeText::characterCount(line) > 3) anchors.emplace_back(line);
    start = end + 1;
  }
  static const auto codeSpan = RegularExpression::make("`[^`\\n]+`");
  for (auto& span : RegexHelpers::matches(codeSpan, markdown)) anchors.push_back(std::move(span));
  return anchors;
}

std::optional<bool> RichMarkdownPaste::landingOutcome(const std::optional<std::string>& fieldText,
                                                      const std::vector<std::string>& anchors) {
  if (!fieldText || anchors.empty()) return std::nullopt;
  for (const auto& anchor : anchors) {
    if (fieldText->find(anchor) != std::string::npos) return true;
  }
  for (std::string anchor : anchors) {
    if (anchor.rfind("- ", 0) == 0) anchor.erase(0, 2);
    anchor.erase(std::remove(anchor.begin(), anchor.end(), '`'), anchor.end());
    if (fieldText->find(anchor) != std::string::npos) return false;
  }
  return std::nullopt;
}

void RichMarkdownPaste::recordOutcome(std::optional<bool> ignored, const std::string& key, platform::UserDefaults& defaults) {
  if (!ignored) return;
  nlohmann::json outcomes = readOutcomes(defaults);
  nlohmann::json entry = outcomes.contains(key) ? outcomes[key] : nlohmann::json::array({0, 0});
  // The store is written only here, always as two counters; repair anything else.
  if (entry.size() != 2) entry = nlohmann::json::array({0, 0});
  entry[*ignored ? 1 : 0] = entry[*ignored ? 1 : 0].get<int64_t>() + 1;
  outcomes[key] = entry;
  if (outcomes.size() > kMaxOutcomeKeys) {
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it) {
      if (it.key() != key) {
        outcomes.erase(it);
        break;
      }
    }
  }
  defaults.set(kOutcomesKey, outcomes);
}

bool RichMarkdownPaste::isDisabled(const std::string& key, platform::UserDefaults& defaults) {
  const nlohmann::json outcomes = readOutcomes(defaults);
  if (!outcomes.contains(key)) return false;
  const auto& entry = outcomes[key];
  return entry.size() == 2 && entry[0].get<int64_t>() == 0 && entry[1].get<int64_t>() > 2;
}

std::optional<std::string> RichMarkdownPaste::readFieldValue(AXAccess& access, const AccessibleElement& element) {
  if (auto count = access.numberOfCharacters(element); count && *count > kMaxReadableCharacters) return std::nullopt;
  return access.value(element);
}

std::string RichMarkdownPaste::visibleText(std::string_view markdownLine) {
  std::string line(UnicodeText::trimmingSpacesAndTabs(markdownLine));
  if (line.rfind("```", 0) == 0 || line.rfind("|", 0) == 0) return "";
  static const auto blockMarker = RegularExpression::make("^(?:(?:[-*+]|\\d{1,3}[.)])\\s+(?:\\[[ xX]\\]\\s+)?|#{1,6}\\s+|>\\s?)");
  static const auto link = RegularExpression::make("\\[([^\\]\\n]+)\\]\\(https?:\\/\\/[^\\s)]+\\)");
  static const auto bold = RegularExpression::make("\\*\\*([^\\s*](?:[^*\\n]*[^\\s*])?)\\*\\*");
  static const auto italic = RegularExpression::make("\\*([^\\s*](?:[^*\\n]*[^\\s*])?)\\*");
  line = RegexHelpers::replacingMatches(blockMarker, line, "");
  line = RegexHelpers::replacingMatches(link, line, "$1");
  line = RegexHelpers::replacingMatches(bold, line, "$1");
  line = RegexHelpers::replacingMatches(italic, line, "$1");
  line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
  return line;
}

}  // namespace parlix
