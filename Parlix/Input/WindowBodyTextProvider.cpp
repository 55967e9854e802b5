// The window body walk: the main web area, static texts within limits, the header.
#include "Parlix/Input/WindowBodyTextProvider.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Perception/AppSurfaceCatalog.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr int kMaxDepth = 40;
constexpr std::size_t kMaxSearchElements = 2000;
constexpr std::size_t kMaxTextElements = 2000;
constexpr std::size_t kMaxHeldCharacters = 20'000;
constexpr std::size_t kMaxElementCharacters = 4000;
constexpr std::size_t kMaxTitleCharacters = 60;
constexpr auto kRequestTimeout = std::chrono::milliseconds(100);

const std::set<std::string> kInputRoles{"AXTextArea", "AXTextField", "AXSearchField", "AXComboBox"};
const std::set<std::string> kControlRoles{"AXButton", "AXPopUpButton", "AXMenuButton"};

std::string prefix(std::string_view text, std::size_t characters) { return std::string(UnicodeText::prefix(text, characters)); }

std::string suffix(std::string_view text, std::size_t characters) {
  auto all = UnicodeText::characters(text);
  if (all.size() <= characters) return std::string(text);
  const std::size_t start = static_cast<std::size_t>(all[all.size() - characters].data() - text.data());
  return std::string(text.substr(start));
}

// A size for the header: whole numbers, or nothing for non-finite geometry.
std::optional<std::string> sizeText(const platform::Rect& frame) {
  if (!frame.isFinite() || frame.width <= 0 || frame.height <= 0) return std::nullopt;
  return fmt::format("{}×{}", static_cast<int64_t>(frame.width), static_cast<int64_t>(frame.height));
}

}  // namespace

std::string WindowBodyTextCollector::SkippedRegion::label() const {
  switch (kind) {
    case Kind::leftSidebar:
      return fmt::format("左侧栏 {}px 未采集", static_cast<int64_t>(width));
    case Kind::sidebar:
      return fmt::format("侧栏 {}px 未采集", static_cast<int64_t>(width));
    case Kind::bottomInput:
      return "底部输入区未采集";
  }
  return {};
}

bool WindowBodyTextCollector::isNearDuplicate(const std::string& a, const std::string& b) {
  const std::size_t aCount = UnicodeText::characterCount(a);
  const std::size_t bCount = UnicodeText::characterCount(b);
  const std::string& shorter = aCount <= bCount ? a : b;
  const std::string& longer = aCount <= bCount ? b : a;
  const std::size_t shorterCount = std::min(aCount, bCount);
  if (shorterCount < 20) return shorterCount >= 4 && UnicodeText::hasCharacterPrefix(longer, shorter);
  return prefix(longer, 40).find(prefix(shorter, 20)) != std::string::npos;
}

std::string WindowBodyTextCollector::header(const std::optional<std::string>& title, const std::optional<platform::Rect>& frame,
                                            bool isMainArea, const std::vector<SkippedRegion>& skipped) {
  std::vector<std::string> parts;
  if (title) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*title);
    if (!trimmed.empty()) parts.push_back("窗口: " + prefix(*title, kMaxTitleCharacters));
  }
  if (frame) {
    if (auto size = sizeText(*frame)) parts.push_back(std::string(isMainArea ? "主内容区" : "整窗") + " " + *size);
  }
  for (const auto& region : skipped) parts.push_back(region.label());
  if (parts.empty()) return "";
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : " · ") + part;
  return "[" + joined + "]";
}

std::vector<WindowBodyTextCollector::MainWebAreaSelection> WindowBodyTextCollector::mainWebAreaSelections(
    AXAccess& access, const AccessibleElement& window) {
  std::vector<AccessibleElement> areas;
  std::vector<std::pair<AccessibleElement, int>> stack{{window, 0}};
  std::size_t examined = 0;
  while (!stack.empty() && examined < kMaxSearchElements) {
    auto [element, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > kMaxDepth) continue;
    ++examined;
    if (access.role(element) == "AXWebArea") {
      areas.push_back(element);
      continue;
    }
    for (auto& child : access.children(element)) {
      if (!(child == element)) stack.emplace_back(std::move(child), depth + 1);
    }
  }
  std::vector<MainWebAreaSelection> out;
  if (areas.empty()) return out;
  if (areas.size() == 1) {
    out.push_back({areas[0], access.frame(areas[0]), {}});
    return out;
  }
  const std::optional<platform::Rect> windowFrame = access.frame(window);
  struct Candidate {
    std::size_t index;
    double score;
    std::optional<platform::Rect> frame;
    std::vector<SkippedRegion> regions;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    auto frame = access.frame(areas[i]);
    if (!frame || frame->width <= 0 || frame->height <= 0) continue;
    Candidate c{i, frame->width * frame->height, frame, {}};
    if (windowFrame) {
      const platform::Rect& w = *windowFrame;
      // Top-left coordinates: the window's bottom is its maxY.
      if (frame->height < 0.25 * w.height && frame->maxY() > w.maxY() - 0.15 * w.height) {
        c.regions.push_back({SkippedRegion::Kind::bottomInput, 0});
        c.score *= 0.1;
      }
      if (frame->width < 0.25 * w.width) {
        const bool left = frame->midX() < w.midX();
        c.regions.push_back({left ? SkippedRegion::Kind::leftSidebar : SkippedRegion::Kind::sidebar, frame->width});
        c.score *= 0.3;
      }
    }
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) {
    out.push_back({areas[0], access.frame(areas[0]), {}});
    return out;
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    MainWebAreaSelection selection{areas[candidates[i].index], candidates[i].frame, {}};
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      if (j == i) continue;
      for (const auto& region : candidates[j].regions) selection.skipped.push_back(region);
    }
    out.push_back(std::move(selection));
  }
  return out;
}

std::optional<std::string> WindowBodyTextCollector::collectText(AXAccess& access, const AccessibleElement& root) {
  struct Entry {
    AccessibleElement element;
    int depth;
    bool insideControl;
  };
  std::vector<Entry> stack{{root, 0, false}};
  std::set<std::string> visited;
  std::vector<WindowBodyTextRun> runs;
  std::size_t visitedCount = 0;
  std::size_t characters = 0;
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    if (visitedCount > kMaxTextElements - 1 || characters > kMaxHeldCharacters - 1) break;
    if (entry.depth > kMaxDepth || !visited.insert(entry.element.identity()).second) continue;
    ++visitedCount;
    const std::optional<std::string> role = access.role(entry.element);
    if (role && kInputRoles.count(*role) != 0) continue;
    if (role == "AXStaticText" && !entry.insideControl) {
      const std::optional<platform::Rect> frame = access.frame(entry.element);
      const bool sized = !frame || (frame->width > 1 && frame->height > 1);
      std::optional<std::string> value = sized ? access.value(entry.element) : std::nullopt;
      if (value && !value->empty()) {
        std::string text = prefix(*value, kMaxElementCharacters);
        const std::size_t length = UnicodeText::characterCount(text);
        if (!runs.empty() && isNearDuplicate(runs.back().text, text)) {
          const std::size_t previous = UnicodeText::characterCount(runs.back().text);
          if (length > previous) {
            characters += length - previous;
            runs.back() = {std::move(text), frame};
          }
        } else {
          characters += length;
          runs.push_back({std::move(text), frame});
        }
      }
    }
    const bool insideControl = entry.insideControl || (role && kControlRoles.count(*role) != 0);
    for (auto& child : access.children(entry.element)) {
      if (!(child == entry.element)) stack.push_back({std::move(child), entry.depth + 1, insideControl});
    }
  }
  // The walk meets the last texts first (a capped walk keeps the end of a conversation,
  // its newest part); reading order is the reverse.
  std::reverse(runs.begin(), runs.end());
  std::string text = WindowBodyLayoutRenderer::render(runs);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::pair<std::string, std::string>> WindowBodyTextCollector::collect(int32_t pid) {
  if (pid == 0 || !isTrusted_()) return std::nullopt;
  if (pid == desktop_.ownPid) {
    AppLogger::app().info(fmt::format("WindowBodyTextCollector: skip self-process pid={}（self-AX 后台线程禁区）", pid));
    return std::nullopt;
  }
  AXAccess access(desktop_.accessibility);
  access.setMessagingTimeout(kRequestTimeout);
  std::optional<AccessibleElement> window = desktop_.accessibility.focusedWindow(pid);
  if (!window) return std::nullopt;
  const std::optional<std::string> title = access.title(*window);
  for (const auto& selection : mainWebAreaSelections(access, *window)) {
    if (auto text = collectText(access, selection.element)) {
      return std::make_pair(header(title, selection.frame, true, selection.skipped), *text);
    }
  }
  if (auto text = collectText(access, *window)) return std::make_pair(header(title, access.frame(*window), false, {}), *text);
  return std::nullopt;
}

std::string WindowBodyTextProvider::joined(const std::string& header, const std::string& body) {
  return header.empty() ? body : header + "\n\n" + body;
}

std::string WindowBodyTextProvider::limited(const std::string& header, const std::string& body) {
  const std::string join = joined(header, body);
  if (UnicodeText::characterCount(join) <= kMaxCharacters) return join;
  const auto headerLength = static_cast<int64_t>(UnicodeText::characterCount(header));
  const int64_t room = static_cast<int64_t>(kMaxCharacters) - headerLength - 2;
  if (!header.empty() && room >= 1) return header + "\n\n" + suffix(body, static_cast<std::size_t>(room));
  return suffix(join, kMaxCharacters);
}

awaitable<std::optional<ContextValue>> WindowBodyTextProvider::capture(CaptureEnvironment environment) {
  InjectionDesktop& desktop = desktop_;
  auto isTrusted = isTrusted_;
  const bool terminal =
      AppSurfaceCatalog::surface(environment.bundleId).capabilities.count(AppSurfaceCapability::terminalSurface) != 0;
  auto read = [&desktop, isTrusted, environment, terminal]() -> std::optional<std::string> {
    if (terminal) {
      // A terminal's own text, not its window's widgets.
      auto focused = desktop.accessibility.focusedElement(environment.pid);
      if (!focused || desktop.secureInputEnabled()) return std::nullopt;
      AXAccess access(desktop.accessibility);
      access.setMessagingTimeout(kRequestTimeout);
      auto value = access.value(*focused);
      if (!value) return std::nullopt;
      const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(*value));
      if (trimmed.empty()) return std::nullopt;
      return suffix(trimmed, kMaxCharacters);
    }
    WindowBodyTextCollector collector(desktop, isTrusted);
    auto collected = collector.collect(environment.pid);
    if (!collected) return std::nullopt;
    const std::string join = joined(collected->first, collected->second);
    if (join.empty()) return std::nullopt;
    return limited(collected->first, collected->second);
  };
  auto text = co_await perform(desktop.accessibility, std::move(read));
  if (!text) co_return std::nullopt;
  co_return ContextValue::makeText(std::move(*text));
}

}  // namespace parlix
